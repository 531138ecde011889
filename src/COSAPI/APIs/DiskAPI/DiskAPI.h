// The secure-disk family: block access, sector size, locking and unlocking
// the protected partition, its lock state and the partition table.
// Family objects are owned by the device's COSInstance and deleted through
// this interface. Every operation takes the transport handle of the
// connection and the caller's settings (may be null) first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

// One partition as the family reports it. mask tells which fields are
// valid: bit 0 word0, bit 1 type, bit 2 value0, bit 3 value1, bit 4
// sectorSize.
struct _COSAPI_LunInfo {
    uint32_t mask;
    uint32_t word0;
    uint32_t type;
    uint64_t value0;
    uint64_t value1;
    uint64_t sectorSize;
};

class DiskAPI {
public:
    virtual ~DiskAPI() = 0;

    // Every operation a class does not override answers NOT_SUPPORTED.
    virtual uint32_t readBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block, uint8_t* buffer,
                                   uint64_t blockCount);
    virtual uint32_t writeBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block,
                                    const uint8_t* data, uint64_t blockCount);
    virtual uint32_t getSectorSize(void* handle, const _cosDeviceContext* settings, uint64_t* sectorSize);
    virtual uint32_t lockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition);
    virtual uint32_t unlockDisk(void* handle, const _cosDeviceContext* settings, uint64_t partition);
    // lunInfo null: the count only; *lunCount holds the capacity on entry.
    virtual uint32_t getPartitionInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_LunInfo* lunInfo,
                                      uint64_t* lunCount);
    virtual uint32_t setPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                      const _COSAPI_LunInfo* lunInfo, uint64_t lunCount);
    // *locked: 1 locked, 0 unlocked.
    virtual uint32_t getLockStatus(void* handle, const _cosDeviceContext* settings, uint64_t partition,
                                   uint8_t* locked);
};

inline DiskAPI::~DiskAPI() = default;

inline uint32_t DiskAPI::readBlockData(void*, const _cosDeviceContext*, uint64_t, uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

inline uint32_t DiskAPI::writeBlockData(void*, const _cosDeviceContext*, uint64_t, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

inline uint32_t DiskAPI::getSectorSize(void*, const _cosDeviceContext*, uint64_t*) { return NOT_SUPPORTED; }

inline uint32_t DiskAPI::lockDisk(void*, const _cosDeviceContext*, uint64_t) { return NOT_SUPPORTED; }

inline uint32_t DiskAPI::unlockDisk(void*, const _cosDeviceContext*, uint64_t) { return NOT_SUPPORTED; }

inline uint32_t DiskAPI::getPartitionInfo(void*, const _cosDeviceContext*, _COSAPI_LunInfo*, uint64_t*) {
    return NOT_SUPPORTED;
}

inline uint32_t DiskAPI::setPartitionInfo(void*, const _cosDeviceContext*, const _COSAPI_LunInfo*, uint64_t) {
    return NOT_SUPPORTED;
}

inline uint32_t DiskAPI::getLockStatus(void*, const _cosDeviceContext*, uint64_t, uint8_t*) { return NOT_SUPPORTED; }
