// Device management of the QOLN fingerprint disk and the tax disk (COS
// types 17 and 59): the fingerprint disks' operations, always under the
// channel key, plus the serial-number write, the switch of the inner
// fingerprint module to its loader and the download of the inner module's
// firmware through the disk. No shuffle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"

class DevAPI_FPDiskQOLN : public DevAPI_FPDiskBase {
public:
    static constexpr uint32_t kChannelSettleMs = 512;
    static constexpr uint32_t kModuleLoaderPauseMs = 256;
    static constexpr size_t kGuardBytes = 128;
    using GuardBlock = std::array<uint8_t, kGuardBytes>;

    explicit DevAPI_FPDiskQOLN(BaseAPIEx_DulkZQ* exchange) : DevAPI_FPDiskBase(exchange, true) {}

    // The guard block the inner module takes with its loader switch: a
    // setting with a compiled-in development default.
    static GuardBlock guardBlock();
    static void setGuardBlock(const GuardBlock& guard);
    static const GuardBlock kDefaultGuardBlock;

    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t shuffle(void* handle, const _cosDeviceContext* settings) override;
    // At most 31 characters, so that the serial reads back.
    uint32_t writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                     size_t length) override;
    // COS_TARGET_FPMODULE only.
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;
    uint32_t updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image, size_t length,
                       COSAPI_ProgressCallback callback, void* callbackData, int tag) override;

    uint32_t fpModuleToLoader(void* handle, const _cosDeviceContext* settings);
    // Records of an 8-byte head (body length BE16 at 6..7) and body, one
    // framed command each; the whole image is checked before the first:
    // ARGUMENTBAD for a record past the image's end, DATA_LEN_ERROR for one
    // longer than a stream sector carries.
    uint32_t updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                               size_t length, COSAPI_ProgressCallback callback, void* callbackData);
};
