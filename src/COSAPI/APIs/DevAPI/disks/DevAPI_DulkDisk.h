// Device management of the Dulk-line disks (COS types 13 to 15) over the
// Dulk exchange: on every connect the host authenticates with the disk's
// random number (reversed, it is the AES-256 key of the authentication
// block), then opens the disk channel; firmware version, serial number,
// format and the disk information record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/DevAPI/DevAPI.h"
#include "APIs/DevAPI/disks/SecureDiskBlocks.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"

// The disk information record, from bytes 0..47 of the information block;
// each text ends with a NUL.
struct _Dulk_DiskInfo {
    uint16_t firstWord;
    uint16_t secondWord;
    char firstText[9];
    char secondText[17];
    char thirdText[21];
};

class DevAPI_DulkDisk : public DevAPI {
public:
    static constexpr uint32_t kSupportedDevInfo = 0x18;
    static constexpr size_t kRandomBytes = 32;
    static constexpr size_t kPlatformTagChars = 18;
    static constexpr size_t kVendorTagChars = 10;
    // Development values of the tags the disk firmware expects.
    static constexpr const char* kDefaultPlatformTag = "m7081-dev-platform";
    static constexpr const char* kDefaultVendorTag = "m7081-kvz0";

    explicit DevAPI_DulkDisk(BaseAPIEx_Dulk* exchange);

    // Replaces the authentication tags (18 and 10 characters); false, and
    // nothing changed, for other lengths.
    static bool setAuthTags(std::string_view platform, std::string_view vendor);
    static void restoreAuthTags();
    // Copies of the tags (kPlatformTagChars and kVendorTagChars bytes) in
    // wiped memory; null when memory is short.
    static commcrypto::WipedBytes authPlatformTag();
    static commcrypto::WipedBytes authVendorTag();

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                          size_t length) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t uninitdevice(void* handle, const _cosDeviceContext* settings) override;

    // out null: *length = 32 after the read. Reply bytes 2..33.
    uint32_t genRandom(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length);
    uint32_t devAuth(void* handle, const _cosDeviceContext* settings, const uint8_t* key, size_t keyLength);
    uint32_t getDiskInfo(void* handle, const _cosDeviceContext* settings, _Dulk_DiskInfo* info);
    uint32_t connectThirdParty(void* handle, const _cosDeviceContext* settings);
    uint32_t disconnectThirdParty(void* handle, const _cosDeviceContext* settings);

    bool channelOpen() const { return m_channelOpen; }

private:
    uint32_t ready() const;
    uint32_t channelBlock(void* handle, const _cosDeviceContext* settings, bool open);

    secure_disk::Blocks<BaseAPIEx_Dulk, ProtocalParam_Dulk> m_blocks;
    std::unique_ptr<uint8_t> m_private;
    bool m_channelOpen = false;
};
