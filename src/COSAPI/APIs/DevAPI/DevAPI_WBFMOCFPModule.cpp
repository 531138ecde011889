/*
 * Binds the match-on-chip profile to the module operations and exposes them publicly. Each
 * override only forwards to an inherited run method, so the command sequences are shared with the
 * other modules and differ by the profile given at construction.
 */
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"

// Uses the protected base constructor, because the public one fixes the COS type at 0 and set-up
// needs the real one.
DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOCFPModulePure(baseAPI, cosType, kWBFMOCProfile) {}

uint32_t DevAPI_WBFMOCFPModule::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                           size_t length) {
    return runSetUp(handle, settings, deviceName, length);
}

// The option and data of the interface have no effect on this module's format.
uint32_t DevAPI_WBFMOCFPModule::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t*,
                                             size_t) {
    return runFormat(handle, settings);
}

uint32_t DevAPI_WBFMOCFPModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                            size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOCFPModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                size_t length) {
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_WBFMOCFPModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                   const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}
