// Device management of the plain serial device: no device information, only
// raw bytes written and the answer read back as it comes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_SerialSimple;

class DevAPI_SerialSimple : public DevAPI {
public:
    explicit DevAPI_SerialSimple(BaseAPIEx_SerialSimple* baseAPI);
    ~DevAPI_SerialSimple() override;

    // NOT_SUPPORTED; nothing stored.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // Always NOT_SUPPORTED.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // Opens the port's lock, so each command's write and read stay together.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    // The answer is read up to 102,400 bytes.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    // Type 2 only; the answer is read up to the caller's out length (at
    // most 102,400 bytes).
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

private:
    uint32_t exchange(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                      uint64_t capacity, uint8_t* out, size_t* outLength);

    BaseAPIEx_SerialSimple* m_baseAPI;  // not owned
};
