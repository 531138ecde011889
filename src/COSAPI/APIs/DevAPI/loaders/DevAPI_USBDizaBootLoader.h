// Device management of the USB boot loader that takes raw binary commands on
// the vendor-class bulk pipes, without the vendor-tag frame: hello, erase,
// write frames that carry the image in pieces of up to 4 KiB into the memory
// window at 0x80000000, and run. The image carries no check at all: the
// loader takes the bytes as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_WBFKey;

class DevAPI_USBDizaBootLoader : public DevAPI {
public:
    static constexpr uint32_t kWindowBase = 0x80000000u;
    static constexpr size_t kFrameDataBytes = 4096;
    static constexpr size_t kFrameHeaderBytes = 10;
    static constexpr size_t kFullFrameBytes = kFrameHeaderBytes + kFrameDataBytes;
    static constexpr uint8_t kHello[] = {0x10};
    static constexpr uint8_t kErase[] = {0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
    static constexpr uint8_t kRun[] = {0x12, 0x01};

    explicit DevAPI_USBDizaBootLoader(BaseAPIEx_WBFKey* baseAPI) : m_baseAPI(baseAPI) {}

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // No device information; mask 0 succeeds.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                         COSAPI_ProgressCallback callback, void* callbackData) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
    uint32_t sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) override;

    // Hello, erase, the write frames in order, run. An image that is null or
    // empty is refused before anything is sent.
    uint32_t downloadFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                 size_t length, COSAPI_ProgressCallback callback, void* callbackData);

    // The write frame of n (at most 4096) bytes at address into out
    // (kFullFrameBytes); its size.
    static size_t writeFrame(uint32_t address, const uint8_t* data, size_t n, uint8_t* out);
    // Whether a reply accepts the command: it begins 00 00.
    static bool replyAccepted(const uint8_t* reply, size_t length);

private:
    // One raw command; transport failures as they come, a reply that does
    // not begin 00 00 DEV_RUN_COMMAND_FAIL when checked.
    uint32_t bootCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* bytes, size_t size,
                         bool checked);

    BaseAPIEx_WBFKey* m_baseAPI;  // not owned
};
