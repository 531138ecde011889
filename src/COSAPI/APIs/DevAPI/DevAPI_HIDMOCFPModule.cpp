/*
 * Gives the HID fingerprint module its full set of management operations by forwarding each call
 * to the shared module code. The constructor hands over kHIDMOCProfile and the COS type, and
 * initdevice runs the shared set-up with the device name. No state is kept here, so a change to a
 * shared routine also reaches DevAPI_FenuxModule, which calls most of the same ones.
 */
#include "APIs/DevAPI/DevAPI_HIDMOCFPModule.h"

DevAPI_HIDMOCFPModule::DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_HIDMOCFPModulePure(baseAPI, cosType, kHIDMOCProfile) {}

// Naming DevAPI_ModuleBase fixes which version runs, whatever the direct base does with this call.
uint32_t DevAPI_HIDMOCFPModule::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                              _COSAPI_DevInfo* info) {
    return DevAPI_ModuleBase::getDeviceInfo(handle, settings, mask, info);
}

uint32_t DevAPI_HIDMOCFPModule::initdevice(void* handle, const _cosDeviceContext* settings,
                                           const uint8_t* deviceName, size_t length) {
    return runSetUp(handle, settings, deviceName, length);
}

// Offered here, whereas DevAPI_FenuxModule inherits a refusal for the same call.
uint32_t DevAPI_HIDMOCFPModule::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return DevAPI_ModuleBase::clearCOS(handle, settings);
}

uint32_t DevAPI_HIDMOCFPModule::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1,
                                         uintptr_t value2, int tag) {
    return DevAPI_ModuleBase::toLoader(handle, settings, value1, value2, tag);
}

// Only the handle and settings reach the format; the option and data are ignored.
uint32_t DevAPI_HIDMOCFPModule::formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t, const uint8_t*,
                                             size_t) {
    return runFormat(handle, settings);
}

uint32_t DevAPI_HIDMOCFPModule::signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                            size_t length, uint8_t* signature, size_t* signatureLength) {
    return runSignWithSM2(handle, settings, data, length, signature, signatureLength);
}

uint32_t DevAPI_HIDMOCFPModule::setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                                                size_t length) {
    return runSetCommCryptKey(handle, settings, key, length);
}

uint32_t DevAPI_HIDMOCFPModule::importCommCryptKey(void* handle, const _cosDeviceContext* settings,
                                                   const uint8_t* keyBlob, size_t length) {
    return runImportCommCryptKey(handle, settings, keyBlob, length);
}
