// Device management of the USB download tool: raw commands only, through
// the vendor-tag exchange; no download and no device information.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_WBFKey;

class DevAPI_USBDownloadTool : public DevAPI {
public:
    explicit DevAPI_USBDownloadTool(BaseAPIEx_WBFKey* baseAPI) : m_baseAPI(baseAPI) {}

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // Raw bytes as the frame body; the reply body as it came.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

private:
    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
};
