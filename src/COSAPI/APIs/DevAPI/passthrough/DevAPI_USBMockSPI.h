// Device management of the USB mock-SPI bridge (COS type 141): it only holds
// the bridge's exchange for the sensor-bus family; no device information, no
// raw command, and a set-up with nothing to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_USBMockSPI;

class DevAPI_USBMockSPI : public DevAPI {
public:
    explicit DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* baseAPI);
    ~DevAPI_USBMockSPI() override;

    // NOT_SUPPORTED; nothing stored.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // Always NOT_SUPPORTED.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // The bridge needs no set-up: 0.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;

    BaseAPIEx_USBMockSPI* baseAPI() const { return m_baseAPI; }

private:
    BaseAPIEx_USBMockSPI* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
