/*
 * Fills the signing, set-up and session-key slots, each with one call of the shared operation in
 * the base class. No state or check lives here: arguments and return codes pass through unchanged,
 * and what sets this kind apart comes from its profile row. Run initdevice before setCommCryptKey,
 * which sends no key while the exchange holds no feature flags.
 */
#include "APIs/DevAPI/DevAPI_SerialMOH80FPModule.h"

uint32_t DevAPI_SerialMOH80FPModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                                 size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_SerialMOH80FPModule::initdevice(void* handle, const _cosDeviceContext* settings,
                                                const uint8_t* deviceName, size_t length) {
    return runSetUp(handle, settings, deviceName, length);
}

uint32_t DevAPI_SerialMOH80FPModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                     const uint8_t* key, size_t length) {
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_SerialMOH80FPModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                        const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}
