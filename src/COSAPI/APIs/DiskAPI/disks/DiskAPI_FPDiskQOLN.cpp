/*
 * Answers the disk calls for a disk with two lock pages by handing its unlock rows and the channel
 * key to the shared steps of DiskAPI_LockPages. Those steps do the exchange; a method here calls
 * ready() itself where the step it uses does not.
 */
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskQOLN.h"

uint32_t DiskAPI_FPDiskQOLN::getSectorSize(void*, const _cosDeviceContext*, uint64_t* sectorSize) {
    if (sectorSize == nullptr) return ARGUMENTBAD;
    *sectorSize = disk_pages::kSectorBytes;
    return OK;
}

uint32_t DiskAPI_FPDiskQOLN::lockDisk(void* handle, const _cosDeviceContext* settings, uint64_t) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    for (const uint8_t selector : kLockSelectors) {
        disk_pages::Marker marker = disk_pages::Marker::Neither;
        rc = readMarker(handle, settings, selector, channel(), &marker);
        if (rc != OK) return rc;
        // The first open page is enough because the lock write names no page. With page 1 locked
        // and page 2 open, the second pass writes; a page showing neither marker does not count as
        // open.
        if (marker == disk_pages::Marker::Unlocked) return writeLock(handle, settings, kLockAction, channel());
    }
    return DISK_ALREADY_LOCKED;
}

uint32_t DiskAPI_FPDiskQOLN::unlockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition) {
    return unlockByRow(handle, settings, partition, kUnlockRows, channel());
}

uint32_t DiskAPI_FPDiskQOLN::getPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                              _COSAPI_LunInfo* lunInfo, uint64_t* lunCount) {
    return fingerprintPartitions(handle, settings, channel(), lunInfo, lunCount);
}

uint32_t DiskAPI_FPDiskQOLN::getLockStatus(void* handle, const _cosDeviceContext* settings, uint64_t partition,
                                           uint8_t* locked) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    // Tested before the cast, which would turn partition 257 into selector 1.
    if (locked == nullptr || (partition != 1 && partition != 2)) return ARGUMENTBAD;
    return lockStatus(handle, settings, static_cast<uint8_t>(partition), channel(), locked);
}
