// Device management of the fingerprint disks (COS types 22, 29, 30 and
// 177) over the Dulk exchange with the SafeDisk-family key: device
// information, the disk channel opened after connecting and closed before
// disconnecting, the switch to the loader, host authentication, the ISO
// area, format and shuffle. A disk built without the crypt flag (177)
// talks in plain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"
#include "APIs/DevAPI/DevAPI.h"
#include "APIs/DevAPI/disks/SecureDiskBlocks.h"

class DevAPI_FPDiskBase : public DevAPI {
public:
    static constexpr uint32_t kSupportedDevInfo = 0x98018;
    // The disk settles after its channel opens.
    static constexpr uint32_t kChannelSettleMs = 1100;
    static constexpr size_t kVersionBytes = 128;
    static constexpr size_t kDiskInfoBytes = 64;
    static constexpr size_t kInfoDataMaxBytes = 32;

    DevAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam);

    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    uint32_t formatDevice(void* handle, const _cosDeviceContext* settings, uint8_t option, const uint8_t* data,
                          size_t length) override;
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t uninitdevice(void* handle, const _cosDeviceContext* settings) override;
    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length) override;
    uint32_t externalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex) override;
    uint32_t writeISO(void* handle, const _cosDeviceContext* settings, size_t offset, const uint8_t* data,
                      size_t length) override;
    uint32_t readISO(void* handle, const _cosDeviceContext* settings, size_t offset, uint8_t* out,
                     size_t* length) override;
    uint32_t shuffle(void* handle, const _cosDeviceContext* settings) override;

    uint32_t innerExternalAuth(void* handle, const _cosDeviceContext* settings, size_t keyIndex,
                               const uint8_t* data, size_t length);
    uint32_t diskToLoader(void* handle, const _cosDeviceContext* settings);
    uint32_t connectThirdParty(void* handle, const _cosDeviceContext* settings);
    uint32_t disconnectThirdParty(void* handle, const _cosDeviceContext* settings);

    bool channelOpen() const { return m_channelOpen; }

protected:
    // Opens the channel and lets the disk settle for settleMs.
    uint32_t openChannel(void* handle, const _cosDeviceContext* settings, uint32_t settleMs);

    // BASEAPI_INVALID, then API_PRIVATE_INVALID, else OK.
    uint32_t ready() const;
    uint32_t channelBlock(void* handle, const _cosDeviceContext* settings, bool open);

    secure_disk::Blocks<BaseAPIEx_Dulk, ProtocalParam_Dulk> m_blocks;
    // Made and kept as the disks' objects are; no operation uses it.
    std::unique_ptr<BaseAPIEx_SimpleDisk> m_simpleDisk;
    std::unique_ptr<uint8_t> m_private;
    bool m_channelOpen = false;
    const CmdCryptParam* m_crypt;
};

// The fingerprint disk of COS type 22; as the base.
class DevAPI_FPDiskType1 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

// The fingerprint disk of COS type 29; as the base.
class DevAPI_FPDiskType2 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

// The fingerprint disk of COS type 30: no device label.
class DevAPI_FPDiskType3 : public DevAPI_FPDiskBase {
public:
    static constexpr uint32_t kSupportedDevInfo = 0x18018;
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
};
