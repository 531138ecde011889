// What the lock-page disks share (the fingerprint disks, the QOLN disk and
// the Dulk disk): the lock page and the partition page read and written raw
// behind vendor READ BUFFER (3C) and WRITE BUFFER (3B) command blocks
// through the Dulk exchange, the private block, and the lock and unlock
// steps with what the disk kinds differ in given as data.
//
//   lock page read, selector s   3C 04 05 00 00 00 s 00 01 00 00 00 00 00 4F 00
//   lock page write              3B 09 03 00 00 00 00 00 01 00 00 00 00 00 4F 00
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/DevAPI/disks/SecureDiskBlocks.h"
#include "APIs/DiskAPI/DiskAPI.h"
#include "APIs/DiskAPI/disks/DiskPages.h"

// A partition value the unlock accepts, the lock page it reads and the
// action it writes.
struct DiskUnlockRow {
    uint64_t partition;
    uint8_t selector;
    uint8_t action;
};

class DiskAPI_LockPages : public DiskAPI {
public:
    static constexpr uint8_t kLockAction = 0x02;
    // The fingerprint disks take a moment after a lock-page write.
    static constexpr uint32_t kLockSettleMs = 512;
    static constexpr size_t kCdbBytes = secure_disk::kCdbBytes;

protected:
    // fingerprintPage: the written lock page ends with F6 28 55 AA and the
    // disk settles after a write.
    DiskAPI_LockPages(BaseAPIEx_Dulk* exchange, bool fingerprintPage);

    // BASEAPI_INVALID, then API_PRIVATE_INVALID, else OK.
    uint32_t ready() const { return secure_disk::Ready(m_blocks.exchange(), m_private.get()); }
    const CmdCryptParam* channel() const { return m_blocks.channel(); }

    // One 512-byte page into reply; fewer bytes than needed is refused.
    uint32_t readPage(void* handle, const _cosDeviceContext* settings, const uint8_t (&cdb)[kCdbBytes],
                      const CmdCryptParam* crypt, CmdSet_Morvek& reply);
    uint32_t readMarker(void* handle, const _cosDeviceContext* settings, uint8_t selector,
                        const CmdCryptParam* crypt, disk_pages::Marker* marker);
    uint32_t writePage(void* handle, const _cosDeviceContext* settings, const uint8_t (&cdb)[kCdbBytes],
                       const uint8_t (&page)[disk_pages::kPageBytes], const CmdCryptParam* crypt);
    // The lock page with action, and the settling pause after it.
    uint32_t writeLock(void* handle, const _cosDeviceContext* settings, uint8_t action, const CmdCryptParam* crypt);

    // Reads selector 1; AA 55 is DISK_ALREADY_LOCKED, else the lock is written.
    uint32_t lockUnlessLocked(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt);
    // The row of partition (ARGUMENTBAD without one, before anything is
    // sent); 55 AA is DISK_ALREADY_UNLOCKED, else its action is written.
    uint32_t unlockByRow(void* handle, const _cosDeviceContext* settings, uint64_t partition,
                         std::span<const DiskUnlockRow> rows, const CmdCryptParam* crypt);
    // *locked: 0 for 55 AA, 1 for any other page.
    uint32_t lockStatus(void* handle, const _cosDeviceContext* settings, uint8_t selector,
                        const CmdCryptParam* crypt, uint8_t* locked);
    // The fingerprint partition page as _COSAPI_LunInfo records.
    uint32_t fingerprintPartitions(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                   _COSAPI_LunInfo* lunInfo, uint64_t* lunCount);

    secure_disk::Blocks<BaseAPIEx_Dulk, ProtocalParam_Dulk> m_blocks;
    std::unique_ptr<uint8_t> m_private;
    const bool m_fingerprintPage;
};
