// Device management of the serial fingerprint modules' loader: the
// ApduRecordImage download, each record whole as the data of loader command
// 0xEE in one module frame; the loader's state byte; raw commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_SerialFPModule;
struct ApduRecord;

class DevAPI_SerialFPLoader : public DevAPI {
public:
    static constexpr uint8_t kCmdLoader = 0xEE;
    // A record without data that asks for the state byte.
    static constexpr uint8_t kStateQuery[] = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Each record's reply is awaited this long.
    static constexpr uint64_t kRecordTimeoutMs = 800;

    explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* baseAPI);
    ~DevAPI_SerialFPLoader() override;

    // The state word (its lowest byte) only.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    // Does nothing: this loader takes its image through updateCOS.
    uint32_t downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                         COSAPI_ProgressCallback callback, void* callbackData) override;
    uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                       COSAPI_ProgressCallback callback, void* callbackData, int tag) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

    // Every record is checked before the first is sent.
    uint32_t updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                               COSAPI_ProgressCallback callback, void* callbackData);
    uint32_t downloadCOSFile(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                             COSAPI_ProgressCallback callback, void* callbackData);

private:
    uint32_t sendRecord(void* handle, const _cosDeviceContext* settings, const ApduRecord& record);

    BaseAPIEx_SerialFPModule* m_baseAPI;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
