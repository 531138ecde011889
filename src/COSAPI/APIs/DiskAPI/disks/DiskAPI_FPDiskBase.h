// The disk family of the fingerprint disks (COS types 22, 29, 30 and 177):
// the lock page and the partition table, under the channel key when the
// core asks for it (the three types) and in plain otherwise (177). No
// block access; sectors are 512 bytes.
//
//   partition 1 unlocks through lock page 2 with action 01 (Type3: page 2
//   with 00, and partition 2 through page 3 with 01); the lock state is
//   lock page 2.
#pragma once

#include <span>

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/DiskAPI/disks/DiskLockPages.h"

class DiskAPI_FPDiskBase : public DiskAPI_LockPages {
public:
    static constexpr DiskUnlockRow kUnlockRows[] = {{1, 2, 0x01}};
    static constexpr uint8_t kStatusSelector = 2;

    DiskAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam);

    uint32_t getSectorSize(void* handle, const _cosDeviceContext* settings, uint64_t* sectorSize) override;
    // partition is not used.
    uint32_t lockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) override;
    uint32_t unlockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) override;
    uint32_t getPartitionInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_LunInfo* lunInfo,
                              uint64_t* lunCount) override;
    // partition 1 only.
    uint32_t getLockStatus(void* handle, const _cosDeviceContext* settings, uint64_t partition,
                           uint8_t* locked) override;

protected:
    // What Type3 changes: its unlock rows, and its lock pages always under
    // the channel key.
    DiskAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam, std::span<const DiskUnlockRow> unlockRows,
                       bool lockPagesKeyed);

    const CmdCryptParam* m_crypt;

private:
    std::span<const DiskUnlockRow> m_unlockRows;
    const CmdCryptParam* m_lockCrypt;
};

// The fingerprint disk of COS type 22; as the base.
class DiskAPI_FPDiskType1 : public DiskAPI_FPDiskBase {
public:
    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
};

// The fingerprint disk of COS type 29: writes the partition table too,
// always under the channel key.
class DiskAPI_FPDiskType2 : public DiskAPI_FPDiskBase {
public:
    static const uint8_t kPartitionWrite[kCdbBytes];

    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;

    // At most 20 records (IN_DATA_INVALID above); no read-back.
    uint32_t setPartitionInfo(void* handle, const _cosDeviceContext* settings, const _COSAPI_LunInfo* lunInfo,
                              uint64_t lunCount) override;
};

// The fingerprint disk of COS type 30: two partitions to unlock, its lock
// pages always under the channel key.
class DiskAPI_FPDiskType3 : public DiskAPI_FPDiskBase {
public:
    static constexpr DiskUnlockRow kUnlockRows[] = {{1, 2, 0x00}, {2, 3, 0x01}};

    DiskAPI_FPDiskType3(BaseAPIEx_DulkZQ* exchange, bool useCryptParam)
        : DiskAPI_FPDiskBase(exchange, useCryptParam, kUnlockRows, true) {}
};
