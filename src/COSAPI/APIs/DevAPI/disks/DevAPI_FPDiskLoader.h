// Device management of a fingerprint disk in its loader (COS type 23): the
// loader speaks plain vendor commands (FC, C0..C5) through the simple disk
// exchange. It proves it is the loader by a handshake, reads the serial
// number from flash, erases flash sectors, writes images in 32 KiB pieces
// and switches the disk back to its user firmware. No progress is reported.
//
// The disk's images come in pairs (an update) or threes (a download), each
// at its own flash address: the typed members updateDiskImages and
// downloadDiskImages take them. The library interface's single-image calls
// cannot name two or three images and are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"
#include "APIs/DevAPI/DevAPI.h"

// One firmware image and the flash address it goes to.
struct DiskLoaderImage {
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t address = 0;
};

class DevAPI_FPDiskLoader : public DevAPI {
public:
    static constexpr uint32_t kSupportedDevInfo = 0x8;
    static constexpr size_t kFlashPieceBytes = 32768;
    static constexpr uint32_t kSerialRecordAddress = 0x79000;
    static constexpr size_t kSerialRecordBytes = 32;

    explicit DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk* exchange) : m_exchange(exchange) {}

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    // One image names no flash address and the disk needs two or three:
    // "ARGUMENTBAD", nothing sent.
    uint32_t downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                         COSAPI_ProgressCallback callback, void* callbackData) override;
    uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                       COSAPI_ProgressCallback callback, void* callbackData, int tag) override;

    // The disk's two images: erase the known sectors, write both, switch to
    // the user firmware. tag must be COS_TARGET_DISK.
    uint32_t updateDiskImages(void* handle, const _cosDeviceContext* settings, const DiskLoaderImage& first,
                              const DiskLoaderImage& second, int tag);
    // Three images written without erasing, then the switch.
    uint32_t downloadDiskImages(void* handle, const _cosDeviceContext* settings, const DiskLoaderImage& first,
                                const DiskLoaderImage& second, const DiskLoaderImage& third);

    uint32_t handshake(void* handle, const _cosDeviceContext* settings);
    uint32_t eraseFlashData(void* handle, const _cosDeviceContext* settings, size_t address);
    // One image at its address, in pieces of kFlashPieceBytes.
    uint32_t downloadCOSFile(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                             size_t address);
    uint32_t switchToUserCOS(void* handle, const _cosDeviceContext* settings);
    uint32_t clearUserCOS(void* handle, const _cosDeviceContext* settings);

private:
    uint32_t write(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* blockData,
                   size_t blockLength, const uint8_t* payload, size_t payloadLength);
    uint32_t writeImages(void* handle, const _cosDeviceContext* settings, const DiskLoaderImage* images,
                         size_t count);

    BaseAPIEx_SimpleDisk* m_exchange;
};
