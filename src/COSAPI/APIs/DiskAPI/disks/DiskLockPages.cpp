/*
 * Reads and writes the vendor lock page and builds the lock, unlock and status steps on top. A
 * step reads a page's marker through readMarker, decides from it, and writes through writeLock
 * only if the disk is not already in the wanted state. The key passed as crypt goes unchanged
 * through every layer, so the caller decides it for both the read and the write of one step.
 * Parsing and building of page bytes is left to disk_pages.
 */
#include "APIs/DiskAPI/disks/DiskLockPages.h"

#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

constexpr uint8_t kLockWrite[DiskAPI_LockPages::kCdbBytes] = {0x3B, 0x09, 0x03, 0, 0, 0, 0, 0,
                                                              0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};

// Byte 6 picks the lock page, so selector 2 gives 3C 04 05 00 00 00 02 and the rest as fixed.
void LockRead(uint8_t selector, uint8_t (&cdb)[DiskAPI_LockPages::kCdbBytes]) {
    const uint8_t head[DiskAPI_LockPages::kCdbBytes] = {0x3C, 0x04, 0x05, 0, 0, 0, selector, 0,
                                                        0x01, 0, 0,    0, 0, 0, 0x4F,     0x00};
    std::copy(std::begin(head), std::end(head), cdb);
}

}  // namespace

DiskAPI_LockPages::DiskAPI_LockPages(BaseAPIEx_Dulk* exchange, bool fingerprintPage)
    : m_blocks(exchange), m_private(new (std::nothrow) uint8_t(0)), m_fingerprintPage(fingerprintPage) {}

uint32_t DiskAPI_LockPages::readPage(void* handle, const _cosDeviceContext* settings,
                                     const uint8_t (&cdb)[kCdbBytes], const CmdCryptParam* crypt,
                                     CmdSet_Morvek& reply) {
    return m_blocks.read(handle, settings, cdb, disk_pages::kPageBytes, reply, crypt);
}

// Stores *marker only on OK. A reply under two bytes must fail here: PageMarker would call it
// Neither, which lockStatus reports as locked and unlockByRow answers with a write.
uint32_t DiskAPI_LockPages::readMarker(void* handle, const _cosDeviceContext* settings, uint8_t selector,
                                       const CmdCryptParam* crypt, disk_pages::Marker* marker) {
    uint8_t cdb[kCdbBytes];
    LockRead(selector, cdb);
    CmdSet_Morvek reply;
    const uint32_t rc = readPage(handle, settings, cdb, crypt, reply);
    if (rc != OK) return rc;
    // A page too short to hold its marker was never read whole.
    if (reply.m_inDataLen < 2) return RECEIVE_DATA_INVALID;
    *marker = disk_pages::PageMarker(reply.m_inData, reply.m_inDataLen);
    return OK;
}

uint32_t DiskAPI_LockPages::writePage(void* handle, const _cosDeviceContext* settings,
                                      const uint8_t (&cdb)[kCdbBytes], const uint8_t (&page)[disk_pages::kPageBytes],
                                      const CmdCryptParam* crypt) {
    return m_blocks.write(handle, settings, cdb, page, sizeof page, crypt);
}

// The write command carries no selector; only the action byte in the page tells one request from
// another.
uint32_t DiskAPI_LockPages::writeLock(void* handle, const _cosDeviceContext* settings, uint8_t action,
                                      const CmdCryptParam* crypt) {
    uint8_t page[disk_pages::kPageBytes];
    disk_pages::LockPage(action, m_fingerprintPage, page);
    const uint32_t rc = writePage(handle, settings, kLockWrite, page, crypt);
    // The pause follows a successful write only, and blocks the calling thread for 512 ms. Without
    // it the next command could reach a fingerprint disk that has not settled.
    if (rc == OK && m_fingerprintPage) CommUtil_Sleep(kLockSettleMs);
    return rc;
}

uint32_t DiskAPI_LockPages::lockUnlessLocked(void* handle, const _cosDeviceContext* settings,
                                             const CmdCryptParam* crypt) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    disk_pages::Marker marker = disk_pages::Marker::Neither;
    rc = readMarker(handle, settings, 1, crypt, &marker);
    if (rc != OK) return rc;
    // Only a clear locked marker stops the write. A page with neither marker is locked again,
    // unlike in DiskAPI_FPDiskQOLN::lockDisk, which writes only for an open page.
    if (marker == disk_pages::Marker::Locked) return DISK_ALREADY_LOCKED;
    return writeLock(handle, settings, kLockAction, crypt);
}

uint32_t DiskAPI_LockPages::unlockByRow(void* handle, const _cosDeviceContext* settings, uint64_t partition,
                                        std::span<const DiskUnlockRow> rows, const CmdCryptParam* crypt) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    const DiskUnlockRow* row = nullptr;
    for (const DiskUnlockRow& r : rows) {
        // The scan does not stop at a match, so the last row wins if a partition is listed twice.
        // With the rows {1, 1, 00} and {2, 2, 01}, partition 2 reads page 2 and writes action 01,
        // and partition 3 finds no row.
        if (r.partition == partition) row = &r;
    }
    if (row == nullptr) return ARGUMENTBAD;
    disk_pages::Marker marker = disk_pages::Marker::Neither;
    rc = readMarker(handle, settings, row->selector, crypt, &marker);
    if (rc != OK) return rc;
    // A page with neither marker goes on to the write, as a locked one does.
    if (marker == disk_pages::Marker::Unlocked) return DISK_ALREADY_UNLOCKED;
    return writeLock(handle, settings, row->action, crypt);
}

// Makes no ready() call and does not test locked, so the caller must do both first, as
// DiskAPI_FPDiskQOLN::getLockStatus does. On failure *locked keeps its old value.
uint32_t DiskAPI_LockPages::lockStatus(void* handle, const _cosDeviceContext* settings, uint8_t selector,
                                       const CmdCryptParam* crypt, uint8_t* locked) {
    disk_pages::Marker marker = disk_pages::Marker::Neither;
    const uint32_t rc = readMarker(handle, settings, selector, crypt, &marker);
    if (rc != OK) return rc;
    *locked = marker == disk_pages::Marker::Unlocked ? 0 : 1;
    return OK;
}

uint32_t DiskAPI_LockPages::fingerprintPartitions(void* handle, const _cosDeviceContext* settings,
                                                  const CmdCryptParam* crypt, _COSAPI_LunInfo* lunInfo,
                                                  uint64_t* lunCount) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // Refused before the page is read, since the decoder stores the count through this pointer.
    if (lunCount == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    rc = readPage(handle, settings, disk_pages::kFingerprintPartitionRead, crypt, reply);
    if (rc != OK) return rc;
    return disk_pages::FingerprintPartitions(reply.m_inData, reply.m_inDataLen, lunInfo, lunCount);
}
