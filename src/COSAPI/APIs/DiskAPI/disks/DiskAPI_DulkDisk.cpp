/*
 * Locks, unlocks and lists partitions by way of the shared lock-page helpers, passing the channel
 * key each time. The three listing methods end in one page read: the raw-record overload does the
 * work, and the other two supply it with storage and either keep or convert its records.
 */
#include "APIs/DiskAPI/disks/DiskAPI_DulkDisk.h"

const uint8_t DiskAPI_DulkDisk::kPartitionRead[kCdbBytes] = {0x3C, 0x04, 0x02, 0, 0, 0, 0, 0,
                                                             0x01, 0, 0,    0, 0, 0, 0x4F, 0x00};

uint32_t DiskAPI_DulkDisk::lockDisk(void* handle, const _cosDeviceContext* settings, uint64_t) {
    return lockUnlessLocked(handle, settings, channel());
}

// The caller's value is dropped and the row's own partition is passed instead, so the lookup
// matches whatever was asked for.
uint32_t DiskAPI_DulkDisk::unlockDisk(void* handle, const _cosDeviceContext* settings, uint64_t) {
    // Every partition value names the one row.
    return unlockByRow(handle, settings, kUnlockRows[0].partition, kUnlockRows, channel());
}

uint32_t DiskAPI_DulkDisk::getPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                            _DulkUSBDevLunInfo* lunInfo, uint64_t* lunCount) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (lunCount == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    rc = readPage(handle, settings, kPartitionRead, channel(), reply);
    if (rc != OK) return rc;
    size_t n = 0;
    rc = disk_pages::PartitionCount(reply.m_inData, reply.m_inDataLen, disk_pages::kDulkRecordBytes, &n);
    if (rc != OK) return rc;
    if (lunInfo == nullptr) {
        *lunCount = n;
        return OK;
    }
    // *lunCount is capacity on entry and record count on return. With room for 4 and 6 records on
    // the disk, it becomes 6 and no record is written, so the caller can retry with a larger
    // array.
    if (*lunCount < n) {
        *lunCount = n;
        return BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) lunInfo[i] = disk_pages::DulkRecord(reply.m_inData, i);
    *lunCount = n;
    return OK;
}

uint32_t DiskAPI_DulkDisk::getAllPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                               _DulkUSBDevLunInfoAll* all) {
    if (all == nullptr) return ARGUMENTBAD;
    // The capacity must be set before the call, which overwrites it with the record count. After a
    // failed read it still holds the capacity, so count tells the number of records only after OK
    // or BUFFER_TOO_SMALL.
    all->count = sizeof all->luns / sizeof all->luns[0];
    return getPartitionInfo(handle, settings, all->luns, &all->count);
}

uint32_t DiskAPI_DulkDisk::getPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                            _COSAPI_LunInfo* lunInfo, uint64_t* lunCount) {
    // The cast selects the raw-record overload; a bare nullptr would fit both. That overload also
    // checks lunCount.
    if (lunInfo == nullptr) return getPartitionInfo(handle, settings, static_cast<_DulkUSBDevLunInfo*>(nullptr), lunCount);
    if (lunCount == nullptr) return ARGUMENTBAD;
    // Every record the page holds, not only the four of the record form.
    _DulkUSBDevLunInfo records[(disk_pages::kPageBytes - disk_pages::kRecordsAt) / disk_pages::kDulkRecordBytes];
    // Sized for a full page, so the caller's capacity is compared with the true count below,
    // before any record is converted.
    uint64_t n = sizeof records / sizeof records[0];
    const uint32_t rc = getPartitionInfo(handle, settings, records, &n);
    if (rc != OK) return rc;
    if (*lunCount < n) {
        *lunCount = n;
        return BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < n; ++i) disk_pages::DulkToLunInfo(records[i], &lunInfo[i]);
    *lunCount = n;
    return OK;
}
