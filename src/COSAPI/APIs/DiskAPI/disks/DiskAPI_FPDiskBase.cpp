/*
 * Serves fingerprint disks through the shared lock-page helpers, with the key choice fixed at
 * construction. m_crypt goes with partition and status reads, m_lockCrypt with locking and
 * unlocking, and the two may differ. Writing the partition table is added by the type 2 class,
 * which uses the channel key regardless of both.
 */
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskBase.h"

// Only the first two bytes are given; the language sets the rest of the block to 0.
const uint8_t DiskAPI_FPDiskType2::kPartitionWrite[kCdbBytes] = {0x3B, 0x08};

DiskAPI_FPDiskBase::DiskAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam)
    : DiskAPI_FPDiskBase(exchange, useCryptParam, kUnlockRows, false) {}

// m_lockCrypt can take its value from m_crypt, so m_crypt must be declared earlier in the class.
// With useCryptParam false and lockPagesKeyed true, only locking and unlocking get the channel
// key.
DiskAPI_FPDiskBase::DiskAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam,
                                       std::span<const DiskUnlockRow> unlockRows, bool lockPagesKeyed)
    : DiskAPI_LockPages(exchange, true),
      m_crypt(useCryptParam ? channel() : nullptr),
      m_unlockRows(unlockRows),
      m_lockCrypt(lockPagesKeyed ? channel() : m_crypt) {}

uint32_t DiskAPI_FPDiskBase::getSectorSize(void*, const _cosDeviceContext*, uint64_t* sectorSize) {
    // A fixed value, so this works without an exchange or a connection.
    if (sectorSize == nullptr) return ARGUMENTBAD;
    *sectorSize = disk_pages::kSectorBytes;
    return OK;
}

uint32_t DiskAPI_FPDiskBase::lockDisk(void* handle, const _cosDeviceContext* settings, uint64_t) {
    return lockUnlessLocked(handle, settings, m_lockCrypt);
}

uint32_t DiskAPI_FPDiskBase::unlockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) {
    return unlockByRow(handle, settings, partition, m_unlockRows, m_lockCrypt);
}

uint32_t DiskAPI_FPDiskBase::getPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                              _COSAPI_LunInfo* lunInfo, uint64_t* lunCount) {
    return fingerprintPartitions(handle, settings, m_crypt, lunInfo, lunCount);
}

uint32_t DiskAPI_FPDiskBase::getLockStatus(void* handle, const _cosDeviceContext* settings, uint64_t partition,
                                           uint8_t* locked) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    // Status exists for partition 1 alone; other values are refused before the status read.
    if (partition != 1 || locked == nullptr) return ARGUMENTBAD;
    return lockStatus(handle, settings, kStatusSelector, m_crypt, locked);
}

uint32_t DiskAPI_FPDiskType2::setPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                               const _COSAPI_LunInfo* lunInfo, uint64_t lunCount) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    uint8_t page[disk_pages::kPageBytes];
    // The whole page is built in local memory first, so a partition list that is refused never
    // reaches writePage.
    rc = disk_pages::FingerprintPartitionPage(lunInfo, lunCount, page);
    if (rc != OK) return rc;
    return writePage(handle, settings, kPartitionWrite, page, channel());
}
