// Device management of the match-on-chip module on a serial line, without
// set-up: raw commands only. It fills no device-information group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_SerialFPModule;

class DevAPI_SerialMOCFPModulePure : public DevAPI {
public:
    explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* baseAPI);

    // Stores 0: no group is supported.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // Always "NOT_SUPPORTED".
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // The caller's module frame without its CRC goes out plain, one write and
    // one read with the caller's settings; the reply frame comes back whole
    // but for its CRC, its status not interpreted.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    // Type 1 as sendCommand; type 2 sends the bytes as they are and returns
    // the whole reply frame.
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type, const uint8_t* in,
                           size_t inLength, uint8_t* out, size_t* outLength) override;

protected:
    BaseAPIEx_SerialFPModule* baseAPI() const { return m_baseAPI; }

private:
    template <class Set>
    uint32_t passThrough(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength);

    BaseAPIEx_SerialFPModule* m_baseAPI;  // not owned
};
