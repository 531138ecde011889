// The disk family of the CCore block disk (COS type 44). No command blocks
// and no framing: each operation puts an operation number and its parameter
// record (DeviceIo/SdBlockRecords.h) into a copy of the caller's settings
// and hands that to the transport through the crypt-store exchange:
//   getSectorSize  operation 2, the size the transport reports;
//   writeBlockData operation 3, blockCount x 512 bytes at sector block;
//   readBlockData  operation 4, the same into buffer.
// A byte count that would not fit 64 bits is refused before anything is
// sent; the transport refuses blocks past the disk's end.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_CCoreCryptStore.h"
#include "APIs/DiskAPI/DiskAPI.h"

class DiskAPI_CCoreBlockDisk : public DiskAPI {
public:
    explicit DiskAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore* baseAPI) : m_baseAPI(baseAPI) {}
    ~DiskAPI_CCoreBlockDisk() override;

    uint32_t readBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block, uint8_t* buffer,
                           uint64_t blockCount) override;
    uint32_t writeBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block, const uint8_t* data,
                            uint64_t blockCount) override;
    uint32_t getSectorSize(void* handle, const _cosDeviceContext* settings, uint64_t* sectorSize) override;

private:
    // One context operation with its record.
    uint32_t run(void* handle, const _cosDeviceContext* settings, uint32_t operation, void* record);
    // blockCount sectors in bytes; false when that overflows.
    bool byteCount(uint64_t blockCount, uint64_t* bytes) const;

    uint64_t m_sectorSize = 512;
    BaseAPIEx_CCoreCryptStore* m_baseAPI;  // not owned
};
