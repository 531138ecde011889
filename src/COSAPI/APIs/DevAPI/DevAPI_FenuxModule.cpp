/*
 * Switches on the operations of the module that has set-up, on top of a base class that carries
 * raw commands. Each override passes its arguments on unchanged, either to an inherited run
 * routine or to DevAPI_ModuleBase by name. Checks and results are therefore those of the shared
 * routines.
 */
#include "APIs/DevAPI/DevAPI_FenuxModule.h"

// The same profile feeds kSupportedMask, so the two cannot drift apart.
DevAPI_FenuxModule::DevAPI_FenuxModule(BaseAPIEx_FenuxModule* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_FenuxModulePure(baseAPI, cosType, kFenuxProfile) {}

// The qualified name skips DevAPI_FenuxModulePure, whose version refuses every mask.
uint32_t DevAPI_FenuxModule::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                           _COSAPI_DevInfo* info) {
    return DevAPI_ModuleBase::getDeviceInfo(handle, settings, mask, info);
}

uint32_t DevAPI_FenuxModule::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                        size_t length) {
    return runSetUp(handle, settings, deviceName, length);
}

// The option and data are dropped, so their values do not change the format.
uint32_t DevAPI_FenuxModule::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t*,
                                          size_t) {
    return runFormat(handle, settings);
}

uint32_t DevAPI_FenuxModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                         size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_FenuxModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                             size_t length) {
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_FenuxModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}

// Skips the direct base as well, since that one refuses the loader switch.
uint32_t DevAPI_FenuxModule::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1,
                                      uintptr_t value2, int tag) {
    return DevAPI_ModuleBase::toLoader(handle, settings, value1, value2, tag);
}
