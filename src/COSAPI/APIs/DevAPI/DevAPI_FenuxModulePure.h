// Device management of the fingerprint module behind a USB mass-storage
// interface, without set-up: only raw module commands. It offers no device
// information (mask 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_FenuxModule;

class DevAPI_FenuxModulePure : public DevAPI {
public:
    explicit DevAPI_FenuxModulePure(BaseAPIEx_FenuxModule* baseAPI);

    // Stores 0.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // NOT_SUPPORTED for every mask.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // The caller's module frame without its CRC goes out plain; the reply
    // frame comes back as the exchange delivered it, its status not read.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;

protected:
    BaseAPIEx_FenuxModule* m_baseAPI;  // not owned
};
