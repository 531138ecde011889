/*
 * Opens the operations of the serial match-on-chip module to callers by binding each public slot
 * to one shared operation of the base class. It keeps no state and makes no checks of its own:
 * arguments go down as given, and the base's result comes back unchanged. What sets this class up
 * is the profile row and cos type passed to the base constructor.
 */
#include "APIs/DevAPI/DevAPI_SerialMOCFPModule.h"

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOCFPModulePure(baseAPI, kSerialMOCProfile, cosType) {}

uint32_t DevAPI_SerialMOCFPModule::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t,
                                                const uint8_t*, size_t) {
    // The option and data arguments are dropped, so they cannot change how the module is
    // formatted.
    return runFormat(handle, settings);
}

uint32_t DevAPI_SerialMOCFPModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                               size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_SerialMOCFPModule::initdevice(void* handle, const _cosDeviceContext* settings,
                                              const uint8_t* deviceName, size_t length) {
    return runSetUp(handle, settings, deviceName, length);
}

uint32_t DevAPI_SerialMOCFPModule::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearUserCOS(handle, settings);
}

uint32_t DevAPI_SerialMOCFPModule::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t, uintptr_t,
                                            int tag) {
    // The two values are dropped, but the tag is passed on so that the shared operation can judge
    // the target.
    return runToLoader(handle, settings, tag);
}

uint32_t DevAPI_SerialMOCFPModule::writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                                           size_t length) {
    return runWriteSN(handle, settings, serialNumber, length);
}

uint32_t DevAPI_SerialMOCFPModule::switchSerialParameter(void* handle, const _cosDeviceContext* settings,
                                                         uint32_t baudRate, uint8_t, uint8_t, uint8_t, uint8_t) {
    // Only the baud rate is passed on. The four byte-sized settings are ignored, and a caller gets
    // no error for values that have no effect.
    return runSwitchSerialParameter(handle, settings, baudRate);
}

uint32_t DevAPI_SerialMOCFPModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                   size_t length) {
    // A null or empty key is not caught here, so its meaning is settled by the shared operation.
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_SerialMOCFPModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                      const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}
