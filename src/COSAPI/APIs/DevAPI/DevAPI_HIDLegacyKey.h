// Device management of the first-generation HID keys (255-byte reports
// opened by F1 and F2): the serial number as hex text and the raw command.
#pragma once

#include "APIs/DevAPI/DevAPI_HIDKeyBase.h"

class DevAPI_HIDLegacyKey : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* baseAPI);

    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
};
