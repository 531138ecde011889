// Device management of the vendor-class USB modules' line loader: the
// HexLineImage download, each line one raw frame body whose reply is the
// loader's module frame; raw commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_WBFKey;

class DevAPI_WBFFPLoader : public DevAPI {
public:
    // The module frame's header before its first payload byte, the status.
    static constexpr size_t kStatusOffset = 8;

    explicit DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* baseAPI);
    ~DevAPI_WBFFPLoader() override;

    // No device information; mask 0 succeeds.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                       COSAPI_ProgressCallback callback, void* callbackData, int tag) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

    // Every line is checked before the first is sent.
    uint32_t updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                               COSAPI_ProgressCallback callback, void* callbackData);

private:
    uint32_t sendLine(void* handle, const _cosDeviceContext* settings, const uint8_t* line, size_t size);

    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
