// The disks' lock and partition pages as pure readers and builders: the
// worked records, the page bounds and the written pages' layout.
#include <gtest/gtest.h>

#include <vector>

#include "APIs/DiskAPI/disks/DiskPages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace disk_pages;

TEST(DiskPages, FingerprintRecordReadsAndWritesItsBytes) {
    // Four-byte word0 and type, then eight-byte value0 and value1, all low byte first: 00 10 reads
    // as 0x1000 and 00 00 01 as 0x10000.
    const Bytes record = {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0};
    Bytes page(kPageBytes, 0);
    page[kCountAt] = 1;
    std::copy(record.begin(), record.end(), page.begin() + kRecordsAt);
    size_t n = 0;
    // The count has to be checked first, because FingerprintRecord gets no length and relies on
    // the index being within the page.
    ASSERT_EQ(PartitionCount(page.data(), page.size(), kFingerprintRecordBytes, &n), OK);
    ASSERT_EQ(n, 1u);
    const _COSAPI_LunInfo info = FingerprintRecord(page.data(), 0);
    EXPECT_EQ(info.word0, 1u);
    EXPECT_EQ(info.type, 2u);
    EXPECT_EQ(info.value0, 0x1000u);
    EXPECT_EQ(info.value1, 0x10000u);
    EXPECT_EQ(info.mask, 0x1Fu);
    EXPECT_EQ(info.sectorSize, 512u);

    uint8_t written[kPageBytes];
    // Writing the record just read must give back the same 24 bytes. The target array is
    // uninitialised, so the zeros checked below have to come from the builder.
    ASSERT_EQ(FingerprintPartitionPage(&info, 1, written), OK);
    EXPECT_EQ(Bytes(written, written + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Bytes(written + 8, written + 32), record);
    EXPECT_EQ(Bytes(written + 32, written + 508), Bytes(476, 0));
    EXPECT_EQ(Bytes(written + 508, written + 512), (Bytes{0xF6, 0x28, 0x55, 0xAA}));
}

TEST(DiskPages, WrittenPageHoldsTwentyRecords) {
    // 21 entries back both the accepted call with 20 and the refused one with 21. The large values
    // fill their fields, so a truncated or misplaced one would show.
    const std::vector<_COSAPI_LunInfo> records(21, _COSAPI_LunInfo{0x1F, 0xA1A2A3A4, 7, ~0ull, 5, 512});
    uint8_t page[kPageBytes];
    ASSERT_EQ(FingerprintPartitionPage(records.data(), 20, page), OK);
    EXPECT_EQ(page[kCountAt], 20);
    // 488 bytes of head and records, 20 zeros, the trailer.
    EXPECT_EQ(Bytes(page + 464, page + 488), Bytes(page + 8, page + 32));
    EXPECT_EQ(Bytes(page + 488, page + 508), Bytes(20, 0));
    EXPECT_EQ(Bytes(page + 508, page + 512), (Bytes{0xF6, 0x28, 0x55, 0xAA}));
    EXPECT_EQ(FingerprintPartitionPage(records.data(), 21, page), IN_DATA_INVALID);
    EXPECT_EQ(FingerprintPartitionPage(records.data(), 0, page), ARGUMENTBAD);
    EXPECT_EQ(FingerprintPartitionPage(nullptr, 1, page), ARGUMENTBAD);
}

TEST(DiskPages, CountsThatRunPastThePageAreRefused) {
    struct Case {
        size_t recordBytes;
        uint8_t count;
        size_t length;
        uint32_t rc;
    };
    // The rule is 8 + count * recordBytes <= length. One Dulk record needs 36 bytes, so 35 fails.
    // With no records 8 bytes suffice, and 7 fail because the count itself is at index 7.
    const Case cases[] = {
        {kFingerprintRecordBytes, 21, 512, OK},
        {kFingerprintRecordBytes, 22, 512, RECEIVE_DATA_INVALID},
        {kFingerprintRecordBytes, 255, 512, RECEIVE_DATA_INVALID},
        {kDulkRecordBytes, 18, 512, OK},
        {kDulkRecordBytes, 19, 512, RECEIVE_DATA_INVALID},
        {kDulkRecordBytes, 1, 35, RECEIVE_DATA_INVALID},
        {kDulkRecordBytes, 1, 36, OK},
        {kDulkRecordBytes, 0, 8, OK},
        {kDulkRecordBytes, 0, 7, RECEIVE_DATA_INVALID},
    };
    for (const Case& c : cases) {
        Bytes page(c.length, 0);
        // The 7-byte page has no byte at the count's index, so nothing may be stored there.
        if (c.length > kCountAt) page[kCountAt] = c.count;
        // None of the accepted cases has a count of 99, so a result that was never written would
        // be noticed.
        size_t n = 99;
        EXPECT_EQ(PartitionCount(page.data(), page.size(), c.recordBytes, &n), c.rc)
            << c.recordBytes << " " << int(c.count) << " " << c.length;
        if (c.rc == OK) {
            EXPECT_EQ(n, c.count);
        }
    }
}

TEST(DiskPages, DulkRecordsAreBigEndianWithTheirTypeNarrowed) {
    struct Case {
        uint32_t typeWord;
        uint32_t type;
    };
    // In these cases a single bit set among the low four is kept and the higher bits are dropped,
    // so 0x12 gives 2 and 0x44 gives 4. Several low bits at once, as in 0x03 or 0x0F, give 0.
    for (const Case& c : {Case{0x12, 2}, Case{0x03, 0}, Case{0x01, 1}, Case{0x44, 4}, Case{0x08, 8}, Case{0x0F, 0}}) {
        Bytes page(kPageBytes, 0);
        page[kCountAt] = 1;
        const Bytes record = {0, 0, 0, 0x80, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, static_cast<uint8_t>(c.typeWord)};
        std::copy(record.begin(), record.end(), page.begin() + kRecordsAt);
        for (size_t i = 0; i < 16; ++i) page[kRecordsAt + 12 + i] = static_cast<uint8_t>(0xE0 + i);
        const _DulkUSBDevLunInfo raw = DulkRecord(page.data(), 0);
        EXPECT_EQ(raw.value0, 128u);
        EXPECT_EQ(raw.value1, 0x01020304u);
        EXPECT_EQ(raw.type, c.typeWord);
        EXPECT_EQ(raw.extra[15], 0xEF);
        _COSAPI_LunInfo info{};
        // Dulk records have no word0, so the conversion must leave the caller's value alone; the
        // mask is 0x1E here against 0x1F for fingerprint records.
        info.word0 = 77;
        DulkToLunInfo(raw, &info);
        EXPECT_EQ(info.type, c.type) << c.typeWord;
        EXPECT_EQ(info.mask, 0x1Eu);
        EXPECT_EQ(info.word0, 77u);
        EXPECT_EQ(info.value0, 128u);
        EXPECT_EQ(info.sectorSize, 512u);
    }
}

TEST(DiskPages, LockPagesAndMarkers) {
    uint8_t page[kPageBytes];
    LockPage(0x02, true, page);
    EXPECT_EQ(Bytes(page, page + 2), (Bytes{0xFE, 0x02}));
    EXPECT_EQ(Bytes(page + 2, page + 508), Bytes(506, 0));
    EXPECT_EQ(Bytes(page + 508, page + 512), (Bytes{0xF6, 0x28, 0x55, 0xAA}));
    // The buffer still holds the page with the trailer, so this call also proves that the builder
    // clears what it does not set.
    LockPage(0x01, false, page);
    EXPECT_EQ(Bytes(page, page + 2), (Bytes{0xFE, 0x01}));
    EXPECT_EQ(Bytes(page + 2, page + 512), Bytes(510, 0));

    // The markers are the same two bytes in opposite order, so both must be compared, and in
    // order.
    const uint8_t locked[] = {0xAA, 0x55};
    const uint8_t open[] = {0x55, 0xAA};
    const uint8_t other[] = {0xAA, 0xAA};
    EXPECT_EQ(PageMarker(locked, 2), Marker::Locked);
    EXPECT_EQ(PageMarker(open, 2), Marker::Unlocked);
    EXPECT_EQ(PageMarker(other, 2), Marker::Neither);
    // One byte cannot hold a marker, so a short page is neither locked nor open, even though its
    // first byte matches.
    EXPECT_EQ(PageMarker(open, 1), Marker::Neither);
}

}  // namespace
