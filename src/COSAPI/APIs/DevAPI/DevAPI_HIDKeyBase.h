// What the device-management classes of the HID keys share: the exchange
// object and the private block, the named lock made at set-up, and the raw
// command with the key's own report parameters (Param).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDKeyBase : public DevAPI {
public:
    ~DevAPI_HIDKeyBase() override;

    // The groups the key fills.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // The exchange's named lock for the device name.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;

protected:
    DevAPI_HIDKeyBase(BaseAPIEx_HIDKey* baseAPI, uint32_t supportedMask);

    // Exchange object, then private block.
    uint32_t checkObjects() const;
    // The checks before device information: objects, record, then a bit
    // outside the supported mask (NOT_SUPPORTED before any command).
    uint32_t checkInfoRequest(uint32_t mask, const _COSAPI_DevInfo* info);
    // The caller's bytes as one raw command; the reply copied out as it came.
    template <class Param>
    uint32_t passThrough(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength);

    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
    const uint32_t m_supportedMask;
};
