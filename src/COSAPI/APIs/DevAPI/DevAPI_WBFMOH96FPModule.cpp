/*
 * Offers set-up, SM2 signing and session-key handling for the MOH96 module by forwarding each
 * call, arguments unchanged, to an inherited run method. Unlike the match-on-chip module, it
 * forwards no format.
 */
#include "APIs/DevAPI/DevAPI_WBFMOH96FPModule.h"

// The profile chosen here is what sets these operations apart from those of the sibling modules;
// the COS type is passed on for set-up.
DevAPI_WBFMOH96FPModule::DevAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOH96FPModulePure(baseAPI, cosType, kWBFMOH96Profile) {}

uint32_t DevAPI_WBFMOH96FPModule::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                             size_t length) {
    // Set-up alone, without the authentication step that the MOS module adds.
    return runSetUp(handle, settings, deviceName, length);
}

uint32_t DevAPI_WBFMOH96FPModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                              size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOH96FPModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                  size_t length) {
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_WBFMOH96FPModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                     const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}
