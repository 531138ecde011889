// Device management of the HID keys (the Kolbrin keys and the keyboard):
// the serial number, its write, a challenge and the raw command.
#pragma once

#include "APIs/DevAPI/DevAPI_HIDKeyBase.h"

class DevAPI_HIDKey : public DevAPI_HIDKeyBase {
public:
    // The serial number sits at bytes 9..16 of the device information.
    static constexpr size_t kSerialOffset = 9;
    static constexpr size_t kSerialBytes = 8;
    static constexpr uint64_t kInfoLe = 25;

    explicit DevAPI_HIDKey(BaseAPIEx_HIDKey* baseAPI);

    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                     size_t length) override;
    uint32_t getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
};
