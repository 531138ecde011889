// Device management of the door-lock fingerprint module behind HID reports:
// firmware version, loader switch and firmware clearing as short APDUs of
// class 80 through the HID key exchange with the RW817 report train, and raw
// commands passed through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDLockFPModule : public DevAPI {
public:
    // Version text bytes the record holds before its NUL.
    static constexpr size_t kMaxVersionBytes = 127;

    explicit DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* baseAPI);
    ~DevAPI_HIDLockFPModule() override;

    // The firmware version only.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    // The caller's APDU bytes.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    // Type 1 a caller-built module frame, type 2 raw bytes.
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

    uint32_t fpModuleToLoader(void* handle, const _cosDeviceContext* settings);
    uint32_t clearUserCOS(void* handle, const _cosDeviceContext* settings);

private:
    BaseAPIEx_HIDKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
