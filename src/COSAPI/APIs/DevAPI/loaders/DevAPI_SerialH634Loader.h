// Device management of the H634 module's loader on a serial line. The
// loader reads two protocols on one line: text lines led by 'U' (the RAQ
// exchange handed in by the core) and module frames (a serial module
// exchange of its own). updateCOS writes a ModuleFrameImage, module frames
// laid end to end, and resumes after the frames the loader already holds;
// downloadCOS writes a RaqLineImage, one command per 'U' line. Both images
// carry only the 16-bit checks of their frames and lines, the format the
// loader reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_SerialRAQ;
class BaseAPIEx_SerialFPModule;

class DevAPI_SerialH634Loader : public DevAPI {
public:
    // Module frame: sync and address (4), 00, flag, L (2), command byte,
    // L - 1 data bytes, CRC (2).
    static constexpr size_t kFrameOverhead = 10;
    static constexpr size_t kFrameLengthOffset = 6;
    static constexpr size_t kFrameCommandOffset = 8;
    static constexpr uint32_t kLoaderBaudRate = 115200;

    explicit DevAPI_SerialH634Loader(BaseAPIEx_SerialRAQ* baseAPI);
    ~DevAPI_SerialH634Loader() override;

    // The state word only.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // Every allowed mask, 0 included, reads the state word.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // Opens the port's lock for the text-line exchange.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                         COSAPI_ProgressCallback callback, void* callbackData) override;
    uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                       COSAPI_ProgressCallback callback, void* callbackData, int tag) override;
    // Switches the loader to 115200 baud, the only speed it takes; the host's
    // own line settings are the caller's to change.
    uint32_t switchSerialParameter(void* handle, const _cosDeviceContext* settings, uint32_t baudRate,
                                   uint8_t flowControl, uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

    uint32_t updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                               COSAPI_ProgressCallback callback, void* callbackData);
    uint32_t downloadCOSFile(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                             COSAPI_ProgressCallback callback, void* callbackData);

private:
    // One loader query; its first four reply bytes into out.
    uint32_t query(void* handle, const _cosDeviceContext* settings, uint8_t what, uint8_t out[4]);

    BaseAPIEx_SerialRAQ* m_baseAPI;  // not owned
    std::unique_ptr<BaseAPIEx_SerialFPModule> m_moduleAPI;
    std::unique_ptr<uint8_t> m_private;
};
