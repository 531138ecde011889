// The secure-disk family (partitions, locks and block access).
// Family objects are owned by the device's COSInstance and deleted through
// this interface; the family's operations join it as its classes are built.
// An operation a class does not override answers "NOT_SUPPORTED".
//
// Every operation takes the transport handle of the connection (held untyped)
// and the caller's settings (may be null) first.
#pragma once

#include <cstdint>

#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"

class DiskAPI {
public:
    virtual ~DiskAPI() = 0;

    // blockCount sectors from sector block into buffer.
    virtual uint32_t readBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block, uint8_t* buffer,
                                   uint64_t blockCount);
    // blockCount sectors from data to sector block on.
    virtual uint32_t writeBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block,
                                    const uint8_t* data, uint64_t blockCount);
    virtual uint32_t getSectorSize(void* handle, const _cosDeviceContext* settings, uint64_t* sectorSize);
};

inline DiskAPI::~DiskAPI() = default;
inline uint32_t DiskAPI::readBlockData(void*, const _cosDeviceContext*, uint64_t, uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}
inline uint32_t DiskAPI::writeBlockData(void*, const _cosDeviceContext*, uint64_t, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}
inline uint32_t DiskAPI::getSectorSize(void*, const _cosDeviceContext*, uint64_t*) { return NOT_SUPPORTED; }
