// Device management of the match-on-chip module on the HID transport with
// set-up after connecting: device information (no module data group),
// format, signing, the session key, the loader switch (answered) and the
// clearing of the user firmware.
#pragma once

#include "APIs/DevAPI/DevAPI_HIDMOCFPModulePure.h"

class DevAPI_HIDMOCFPModule : public DevAPI_HIDMOCFPModulePure {
public:
    DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* baseAPI, _COSAPI_COSTYPE cosType);

    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                          size_t length) override;
    uint32_t signWithSM2(void* handle, const _cosDeviceContext* settings, const uint8_t* data, size_t length,
                         uint8_t* signature, size_t* signatureLength) override;
    uint32_t setCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* key,
                             size_t length) override;
    uint32_t importCommCryptKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlob,
                                size_t length) override;
};
