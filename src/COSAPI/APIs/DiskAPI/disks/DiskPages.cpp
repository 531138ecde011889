/*
 * Converts between raw 512-byte vendor pages and host structures, with no device access and no
 * state. Readers take the number of bytes received and check it through PartitionCount before
 * records are decoded by index. Builders clear the whole page first, so bytes they do not set go
 * out as zero. Fingerprint fields are little-endian and Dulk fields big-endian, hence the separate
 * helpers.
 */
#include "APIs/DiskAPI/disks/DiskPages.h"

#include <cstring>

namespace disk_pages {

namespace {

constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
constexpr uint8_t kLockHead = 0xFE;

uint64_t LE(const uint8_t* p, size_t bytes) {
    uint64_t v = 0;
    // Starts at the highest byte, so 00 00 08 00 gives 0x00080000. Testing before the decrement
    // ends the loop at zero although i is unsigned.
    for (size_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

uint32_t BE32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
    // shift into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutLE(uint8_t* p, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Marker PageMarker(const uint8_t* page, size_t length) {
    if (page == nullptr || length < 2) return Marker::Neither;
    if (page[0] == 0xAA && page[1] == 0x55) return Marker::Locked;
    if (page[0] == 0x55 && page[1] == 0xAA) return Marker::Unlocked;
    return Marker::Neither;
}

void LockPage(uint8_t action, bool fingerprintTrailer, uint8_t (&page)[kPageBytes]) {
    std::memset(page, 0, sizeof page);
    page[0] = kLockHead;
    page[1] = action;
    if (fingerprintTrailer) std::memcpy(page + kTrailerAt, kTrailer, sizeof kTrailer);
}

uint32_t PartitionCount(const uint8_t* page, size_t length, size_t recordBytes, size_t* count) {
    if (page == nullptr || count == nullptr || length < kRecordsAt) return RECEIVE_DATA_INVALID;
    const size_t n = page[kCountAt];
    // The length test above keeps this subtraction from wrapping. A full page has room for (512 -
    // 8) / 24 = 21 fingerprint records or 504 / 28 = 18 Dulk records.
    if (n > (length - kRecordsAt) / recordBytes) return RECEIVE_DATA_INVALID;
    *count = n;
    return OK;
}

// Does not check i: record 2 is read from byte 8 + 2 * 24 = 56 whatever the page holds, so
// PartitionCount must have passed first.
_COSAPI_LunInfo FingerprintRecord(const uint8_t* page, size_t i) {
    const uint8_t* r = page + kRecordsAt + i * kFingerprintRecordBytes;
    _COSAPI_LunInfo info{};
    info.mask = kFingerprintMask;
    info.word0 = static_cast<uint32_t>(LE(r, 4));
    info.type = static_cast<uint32_t>(LE(r + 4, 4));
    info.value0 = LE(r + 8, 8);
    info.value1 = LE(r + 16, 8);
    info.sectorSize = kSectorBytes;
    return info;
}

_DulkUSBDevLunInfo DulkRecord(const uint8_t* page, size_t i) {
    const uint8_t* r = page + kRecordsAt + i * kDulkRecordBytes;
    _DulkUSBDevLunInfo info{};
    info.value0 = BE32(r);
    info.value1 = BE32(r + 4);
    info.type = BE32(r + 8);
    std::memcpy(info.extra, r + 12, sizeof info.extra);
    return info;
}

void DulkToLunInfo(const _DulkUSBDevLunInfo& record, _COSAPI_LunInfo* out) {
    const uint32_t low = record.type & 0x0F;
    out->mask = kDulkMask;
    // Exactly one of the four low bits must be set: a type word of 0x12 gives 2, while 0x13 has
    // low bits 3 and gives 0.
    out->type = (low == 1 || low == 2 || low == 4 || low == 8) ? low : 0;
    out->value0 = record.value0;
    out->value1 = record.value1;
    out->sectorSize = kSectorBytes;
}

uint32_t FingerprintPartitions(const uint8_t* page, size_t length, _COSAPI_LunInfo* lunInfo, uint64_t* lunCount) {
    size_t n = 0;
    const uint32_t rc = PartitionCount(page, length, kFingerprintRecordBytes, &n);
    if (rc != OK) return rc;
    if (lunInfo == nullptr) {
        *lunCount = n;
        return OK;
    }
    // Nothing is copied when the room is short: three partitions with a capacity of 2 store 3 and
    // leave lunInfo untouched, so the caller can retry with that size.
    if (*lunCount < n) {
        *lunCount = n;
        return BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) lunInfo[i] = FingerprintRecord(page, i);
    *lunCount = n;
    return OK;
}

uint32_t FingerprintPartitionPage(const _COSAPI_LunInfo* records, uint64_t count, uint8_t (&page)[kPageBytes]) {
    if (records == nullptr || count == 0) return ARGUMENTBAD;
    // The limit is (508 - 8) / 24 = 20, one less than a read accepts, because a 21st record would
    // fill bytes 488 to 511 and the trailer would overwrite its end.
    if (count > kMaxWrittenRecords) return IN_DATA_INVALID;
    std::memset(page, 0, sizeof page);
    page[kCountAt] = static_cast<uint8_t>(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* r = page + kRecordsAt + i * kFingerprintRecordBytes;
        // Only these four fields are stored. The mask and sector size of a record are dropped, and
        // FingerprintRecord fills in constants for them on reading.
        PutLE(r, records[i].word0, 4);
        PutLE(r + 4, records[i].type, 4);
        PutLE(r + 8, records[i].value0, 8);
        PutLE(r + 16, records[i].value1, 8);
    }
    std::memcpy(page + kTrailerAt, kTrailer, sizeof kTrailer);
    return OK;
}

}  // namespace disk_pages
