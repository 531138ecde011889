// The two vendor pages of the secure disks, as pure readers and builders:
// the lock page (a marker at bytes 0..1: AA 55 locked, 55 AA unlocked) and
// the partition page (the count at byte 7, records from byte 8). Pages of
// the fingerprint disks end with F6 28 55 AA when written.
//
// Fingerprint record (24 bytes, little-endian): word0, type (LE32),
// value0, value1 (LE64). Dulk record (28 bytes): value0, value1, type
// (BE32), 16 bytes kept as they stand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APIs/DiskAPI/DiskAPI.h"

// One partition record of the Dulk disk in host form.
struct _DulkUSBDevLunInfo {
    uint32_t value0;
    uint32_t value1;
    uint32_t type;
    uint8_t extra[16];
};

// count: capacity in (set to 4 by the reader), number of partitions out.
struct _DulkUSBDevLunInfoAll {
    uint64_t count;
    _DulkUSBDevLunInfo luns[4];
};

namespace disk_pages {

constexpr size_t kPageBytes = 512;
constexpr size_t kCountAt = 7;
constexpr size_t kRecordsAt = 8;
constexpr size_t kFingerprintRecordBytes = 24;
constexpr size_t kDulkRecordBytes = 28;
constexpr size_t kTrailerAt = 508;
// Records a written fingerprint page holds before the trailer.
constexpr size_t kMaxWrittenRecords = (kTrailerAt - kRecordsAt) / kFingerprintRecordBytes;
constexpr uint32_t kFingerprintMask = 0x1F;
constexpr uint32_t kDulkMask = 0x1E;
constexpr uint64_t kSectorBytes = 512;

// The partition page read of the fingerprint and Safe disks.
inline constexpr uint8_t kFingerprintPartitionRead[16] = {0x3C, 0x04, 0x02};

enum class Marker { Locked, Unlocked, Neither };

// The marker of a lock page; a page shorter than the marker shows neither.
Marker PageMarker(const uint8_t* page, size_t length);

// The lock page written: FE, action, zeros; the fingerprint disks' page
// ends with F6 28 55 AA.
void LockPage(uint8_t action, bool fingerprintTrailer, uint8_t (&page)[kPageBytes]);

// The partition count of a page of records of recordBytes. A count that
// runs past the bytes received is RECEIVE_DATA_INVALID: its records were
// never read.
uint32_t PartitionCount(const uint8_t* page, size_t length, size_t recordBytes, size_t* count);

// Record i of a page whose count PartitionCount accepted.
_COSAPI_LunInfo FingerprintRecord(const uint8_t* page, size_t i);
_DulkUSBDevLunInfo DulkRecord(const uint8_t* page, size_t i);
// A Dulk record as the family reports it: type 1, 2, 4 or 8 from the low
// four bits of its type word, else 0; word0 is left as it was.
void DulkToLunInfo(const _DulkUSBDevLunInfo& record, _COSAPI_LunInfo* out);

// The partition table of a fingerprint page under the family's rules:
// lunInfo null stores the count; a capacity at *lunCount below it stores
// the count and gives BUFFER_TOO_SMALL; else the records and their count.
uint32_t FingerprintPartitions(const uint8_t* page, size_t length, _COSAPI_LunInfo* lunInfo, uint64_t* lunCount);

// The fingerprint partition page for count records; IN_DATA_INVALID for
// more than kMaxWrittenRecords, ARGUMENTBAD for none.
uint32_t FingerprintPartitionPage(const _COSAPI_LunInfo* records, uint64_t count, uint8_t (&page)[kPageBytes]);

}  // namespace disk_pages
