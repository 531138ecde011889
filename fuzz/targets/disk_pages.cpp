// The disks' lock and partition pages as they arrive: the input is a page
// of any length. The marker is read only from a page that holds it; a
// partition count is taken only when its records lie inside the bytes
// received; every record taken reads back the same through the written
// page; a Dulk record's type is one of 0, 1, 2, 4 and 8.
#include <cstdint>
#include <cstring>

#include "APIs/DiskAPI/disks/DiskPages.h"
#include "FuzzCheck.h"

using namespace disk_pages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Marker marker = PageMarker(data, size);
    if (size < 2) FUZZ_CHECK(marker == Marker::Neither);
    if (marker == Marker::Locked) FUZZ_CHECK(data[0] == 0xAA && data[1] == 0x55);
    if (marker == Marker::Unlocked) FUZZ_CHECK(data[0] == 0x55 && data[1] == 0xAA);

    size_t n = 0;
    if (PartitionCount(data, size, kFingerprintRecordBytes, &n) == OK) {
        FUZZ_CHECK(size > kCountAt && n == data[kCountAt]);
        FUZZ_CHECK(kRecordsAt + n * kFingerprintRecordBytes <= size);
        for (size_t i = 0; i < n; ++i) {
            const _COSAPI_LunInfo info = FingerprintRecord(data, i);
            FUZZ_CHECK(info.mask == kFingerprintMask && info.sectorSize == kSectorBytes);
            uint8_t page[kPageBytes];
            FUZZ_CHECK(FingerprintPartitionPage(&info, 1, page) == OK);
            FUZZ_CHECK(page[kCountAt] == 1);
            FUZZ_CHECK(std::memcmp(page + kRecordsAt, data + kRecordsAt + i * kFingerprintRecordBytes,
                                   kFingerprintRecordBytes) == 0);
        }
    } else {
        FUZZ_CHECK(size <= kCountAt || kRecordsAt + size_t{data[kCountAt]} * kFingerprintRecordBytes > size);
    }

    if (PartitionCount(data, size, kDulkRecordBytes, &n) == OK) {
        FUZZ_CHECK(kRecordsAt + n * kDulkRecordBytes <= size);
        for (size_t i = 0; i < n; ++i) {
            _COSAPI_LunInfo info{};
            DulkToLunInfo(DulkRecord(data, i), &info);
            FUZZ_CHECK(info.type == 0 || info.type == 1 || info.type == 2 || info.type == 4 || info.type == 8);
            FUZZ_CHECK(info.mask == kDulkMask && info.word0 == 0);
        }
    }
    return 0;
}
