/*
 * Makes the inherited set-up, signing and session-key sequences available for the module described
 * by kWBFMOHProfile. The methods hold no logic or state of their own, so a change to a run method
 * reaches the sibling modules too.
 */
#include "APIs/DevAPI/DevAPI_WBFMOHFPModule.h"

// The COS type goes through the protected base constructor, since the public Pure constructor
// would set it to 0.
DevAPI_WBFMOHFPModule::DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOHFPModulePure(baseAPI, cosType, kWBFMOHProfile) {}

uint32_t DevAPI_WBFMOHFPModule::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                           size_t length) {
    // Returns the set-up result unchanged, so a failure reaches the caller as it is.
    return runSetUp(handle, settings, deviceName, length);
}

uint32_t DevAPI_WBFMOHFPModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                            size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOHFPModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                size_t length) {
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_WBFMOHFPModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                   const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}
