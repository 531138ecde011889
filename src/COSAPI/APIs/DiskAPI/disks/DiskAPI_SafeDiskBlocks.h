// Sector access of the Safe disks (COS types 19, 50 and 175) over the
// SafeDisk exchange: each transfer is one vendor command block carrying the
// sector address and count, then the sectors in plain; and the partition
// table, under the channel key.
//
//   read sectors    3C 02 05, address (LE32), count (LE32), 5 bytes 00
//   write sectors   3B 05 05, address (LE32), count (LE32), 5 bytes 00
//
// One read moves at most 200 sectors (the exchange's reply buffer), one
// write at most 199 (the send buffer holds the command block too); larger
// transfers are BUFFER_TOO_SMALL, and a range whose last sector lies past
// the 32-bit address is ARGUMENTBAD, both before anything is sent.
#pragma once

#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/DevAPI/disks/SecureDiskBlocks.h"
#include "APIs/DiskAPI/DiskAPI.h"

class DiskAPI_SafeDiskBlocks : public DiskAPI {
public:
    static constexpr uint64_t kSectorBytes = 512;
    static constexpr uint64_t kMaxReadSectors = 200;
    static constexpr uint64_t kMaxWriteSectors = 199;

    // buffer null: the sectors are read and dropped. Fewer bytes than asked
    // are RECEIVE_DATA_INVALID (what came is copied).
    uint32_t readBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block, uint8_t* buffer,
                           uint64_t blockCount) override;
    uint32_t writeBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block, const uint8_t* data,
                            uint64_t blockCount) override;
    uint32_t getPartitionInfo(void* handle, const _cosDeviceContext* settings, _COSAPI_LunInfo* lunInfo,
                              uint64_t* lunCount) override;

protected:
    // blockOffset: added to every sector number the caller gives.
    DiskAPI_SafeDiskBlocks(BaseAPIEx_SafeDisk* exchange, uint64_t blockOffset);

    // The checks before a transfer (the objects, at most maxSectors, a
    // range within the 32-bit address), then its command block.
    uint32_t transferCdb(uint8_t op, uint64_t block, uint64_t blockCount, uint64_t maxSectors,
                         uint8_t (&cdb)[secure_disk::kCdbBytes]) const;

    const uint64_t m_blockOffset;
    const uint64_t m_sectorSize = kSectorBytes;
    secure_disk::Blocks<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk> m_blocks;
    std::unique_ptr<uint8_t> m_private;
};
