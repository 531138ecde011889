// The disk family of the Dulk-line disks (COS types 13 to 15): the lock
// page (no trailer, no pause) and the partition table of 28-byte records,
// always under the channel key. Any partition value unlocks through lock
// page 1 with action 01. No sector size, block access or lock state.
//
// The page holds up to 18 records; all of them are read, not only the
// four that _DulkUSBDevLunInfoAll has room for.
#pragma once

#include "APIs/DiskAPI/disks/DiskLockPages.h"

class DiskAPI_DulkDisk : public DiskAPI_LockPages {
public:
    static constexpr DiskUnlockRow kUnlockRows[] = {{0, 1, 0x01}};
    static const uint8_t kPartitionRead[kCdbBytes];

    explicit DiskAPI_DulkDisk(BaseAPIEx_Dulk* exchange) : DiskAPI_LockPages(exchange, false) {}

    uint32_t lockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) override;
    uint32_t unlockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) override;
    // The records as the family reports them (mask 0x1E).
    uint32_t getPartitionInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_LunInfo* lunInfo,
                              uint64_t* lunCount) override;
    // The records as they stand; lunInfo null: the count only.
    uint32_t getPartitionInfo(void* handle, const _cosDeviceContext* settings, _DulkUSBDevLunInfo* lunInfo,
                              uint64_t* lunCount);
    // At most four records: a disk with more answers BUFFER_TOO_SMALL and
    // the count.
    uint32_t getAllPartitionInfo(void* handle, const _cosDeviceContext* settings, _DulkUSBDevLunInfoAll* all);
};
