/*
 * Forwards format, signing and session-key calls of the MOS module to the inherited run methods.
 * They sit at this level, so the class with set-up inherits them and adds only initdevice.
 */
#include "APIs/DevAPI/DevAPI_WBFMOSFPModulePure.h"

// Takes a COS type although no set-up is offered here, where the other Pure classes pass 0.
DevAPI_WBFMOSFPModulePure::DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleBase(baseAPI, kWBFMOSProfile, cosType) {}

// Only the handle and settings matter; option and data are ignored.
uint32_t DevAPI_WBFMOSFPModulePure::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t,
                                                 const uint8_t*, size_t) {
    return runFormat(handle, settings);
}

uint32_t DevAPI_WBFMOSFPModulePure::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                                size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOSFPModulePure::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                    size_t length) {
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_WBFMOSFPModulePure::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                       const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}
