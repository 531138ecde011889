/*
 * Turns sector reads and writes into 16-byte command blocks and reads the partition table through
 * the same m_blocks exchange. Both transfers go through transferCdb first, so a refused range
 * sends nothing. The sectors travel without a key argument, while the partition page is read with
 * the channel key and decoded by disk_pages.
 */
#include "APIs/DiskAPI/disks/DiskAPI_SafeDiskBlocks.h"

#include <cstring>
#include <new>

#include "APIs/DiskAPI/disks/DiskPages.h"

namespace {

constexpr uint8_t kReadOp = 0x3C;
constexpr uint8_t kWriteOp = 0x3B;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

}  // namespace

// The nothrow allocation leaves m_private null on failure, and Ready then reports it at the first
// call instead of the constructor throwing.
DiskAPI_SafeDiskBlocks::DiskAPI_SafeDiskBlocks(BaseAPIEx_SafeDisk* exchange, uint64_t blockOffset)
    : m_blockOffset(blockOffset), m_blocks(exchange), m_private(new (std::nothrow) uint8_t(0)) {}

uint32_t DiskAPI_SafeDiskBlocks::transferCdb(uint8_t op, uint64_t block, uint64_t blockCount, uint64_t maxSectors,
                                             uint8_t (&cdb)[secure_disk::kCdbBytes]) const {
    const uint32_t rc = secure_disk::Ready(m_blocks.exchange(), m_private.get());
    if (rc != OK) return rc;
    // A read lands in one reply buffer; a write's length byte, command block
    // and sectors share one send buffer.
    if (blockCount > maxSectors) return BUFFER_TOO_SMALL;
    // The address travels in 32 bits: a range past them would land elsewhere.
    if (block >= kAddressSpace || blockCount > kAddressSpace || block + m_blockOffset + blockCount > kAddressSpace) {
        // The first two tests bound the operands, so the 64-bit sum in the third cannot wrap. With
        // an offset of 524,288, the last block a one-sector transfer may name is 4,294,443,007.
        return ARGUMENTBAD;
    }
    const uint32_t address = static_cast<uint32_t>(block + m_blockOffset);
    const uint32_t count = static_cast<uint32_t>(blockCount);
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = op;
    cdb[1] = op == kReadOp ? 0x02 : 0x05;
    cdb[2] = 0x05;
    // Both numbers go out low byte first: block 0 with offset 524,288 (0x00080000) gives 00 00 08
    // 00 at bytes 3 to 6, and a count of 200 gives C8 00 00 00 at bytes 7 to 10.
    for (int i = 0; i < 4; ++i) {
        cdb[3 + i] = static_cast<uint8_t>(address >> (8 * i));
        cdb[7 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    return OK;
}

uint32_t DiskAPI_SafeDiskBlocks::readBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block,
                                               uint8_t* buffer, uint64_t blockCount) {
    uint8_t cdb[secure_disk::kCdbBytes];
    uint32_t rc = transferCdb(kReadOp, block, blockCount, kMaxReadSectors, cdb);
    if (rc != OK) return rc;
    const size_t wanted = blockCount * m_sectorSize;
    CmdSet_Morvek reply;
    rc = m_blocks.read(handle, settings, cdb, wanted, reply);
    if (rc != OK) return rc;
    // Clamped so that a longer reply cannot run past the caller's buffer. If 1,000 of 1,024 bytes
    // arrive, those 1,000 are copied and the call still fails.
    const size_t received = reply.m_inDataLen < wanted ? reply.m_inDataLen : wanted;
    if (buffer != nullptr && received > 0) std::memcpy(buffer, reply.m_inData, received);
    // Sectors that did not come are no sectors read.
    return received < wanted ? RECEIVE_DATA_INVALID : OK;
}

uint32_t DiskAPI_SafeDiskBlocks::writeBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block,
                                                const uint8_t* data, uint64_t blockCount) {
    uint8_t cdb[secure_disk::kCdbBytes];
    const uint32_t rc = transferCdb(kWriteOp, block, blockCount, kMaxWriteSectors, cdb);
    if (rc != OK) return rc;
    return m_blocks.write(handle, settings, cdb, data, blockCount * m_sectorSize, nullptr);
}

uint32_t DiskAPI_SafeDiskBlocks::getPartitionInfo(void* handle, const _cosDeviceContext* settings,
                                                  _COSAPI_LunInfo* lunInfo, uint64_t* lunCount) {
    uint32_t rc = secure_disk::Ready(m_blocks.exchange(), m_private.get());
    if (rc != OK) return rc;
    // Checked here because FingerprintPartitions uses lunCount without a test of its own.
    if (lunCount == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    rc = m_blocks.read(handle, settings, disk_pages::kFingerprintPartitionRead, disk_pages::kPageBytes, reply,
                       m_blocks.channel());
    if (rc != OK) return rc;
    return disk_pages::FingerprintPartitions(reply.m_inData, reply.m_inDataLen, lunInfo, lunCount);
}
