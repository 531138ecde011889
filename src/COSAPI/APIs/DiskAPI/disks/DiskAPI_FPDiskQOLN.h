// The disk family of the QOLN fingerprint disk and the tax disk (COS types
// 17 and 59): the lock pages and the partition table, always under the
// channel key. Two lock pages: the lock is written when either shows the
// disk open; partition 1 unlocks through page 1 with action 00, partition
// 2 through page 2 with 01, and the lock state of partition p is page p.
#pragma once

#include "APIs/DiskAPI/disks/DiskLockPages.h"

class DiskAPI_FPDiskQOLN : public DiskAPI_LockPages {
public:
    static constexpr DiskUnlockRow kUnlockRows[] = {{1, 1, 0x00}, {2, 2, 0x01}};
    static constexpr uint8_t kLockSelectors[] = {1, 2};

    explicit DiskAPI_FPDiskQOLN(BaseAPIEx_Dulk* exchange) : DiskAPI_LockPages(exchange, true) {}

    uint32_t getSectorSize(void* handle, const _cosDeviceContext* settings, uint64_t* sectorSize) override;
    uint32_t lockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) override;
    uint32_t unlockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) override;
    uint32_t getPartitionInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_LunInfo* lunInfo,
                              uint64_t* lunCount) override;
    uint32_t getLockStatus(void* handle, const _cosDeviceContext* settings, uint64_t partition,
                           uint8_t* locked) override;
};
