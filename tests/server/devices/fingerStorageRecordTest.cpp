/*
 * Checks fingerStorage's static record functions on memory alone, without touching a folder.
 * Images are built from fields or parsed from raw bytes and then compared byte for byte with
 * strings from the recordBytes helpers, which fixes the layout on disk. The remaining tests are
 * tables of inputs and expected return codes for comparing a record with a template, finding a
 * free number and accepting a file name. Each row runs under its own trace label, so a failure
 * names its case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "devices/fingerStorage.h"
#include "recordBytes.h"

namespace {

// Takes in the whole struct, unused tail included. A builder that leaves stray bytes behind a
// short name or short data therefore fails the comparison.
std::string imageBytes(const _zq_store_data& image) {
    return std::string(reinterpret_cast<const char*>(&image), sizeof(image));
}

// The pointer borrows the string's memory, so the string must outlive the use.
const uint8_t* serialOf(const std::string& serial) { return reinterpret_cast<const uint8_t*>(serial.data()); }

// The image starts uninitialised, so equality with the expected string also means each byte was
// written, the zero padding included.
TEST(fingerStorageRecord, IndexRecordMatchesTheLayout) {
    _zq_store_data image;
    ASSERT_EQ(fingerStorage::fpRecord2StoreData(0, serialOf(kSerialA), "left thumb", 1, 300, nullptr, 0, &image),
              OK);
    std::string expected = indexRecordBytes(kSerialA, "left thumb", 300);
    EXPECT_EQ(imageBytes(image), expected);
    // Index 300 is stored as 00 00 01 2C with length 4.
    EXPECT_EQ(expected.substr(169, 8), std::string("\x04\x00\x00\x00\x00\x00\x01\x2c", 8));
}

// For type 2 the data bytes are stored as given and the index argument is passed as 0. The 2 + 32
// bytes give the length 34 in the expected record.
TEST(fingerStorageRecord, DataRecordMatchesTheLayout) {
    std::string data = std::string("\x00\x07", 2) + std::string(32, 'u');
    _zq_store_data image;
    ASSERT_EQ(fingerStorage::fpRecord2StoreData(0x11223344, serialOf(kSerialB), "right", 2, 0,
                                                reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                                &image),
              OK);
    EXPECT_EQ(imageBytes(image), recordBytes(0x11223344, kSerialB, "right", 2, 34, data));

    // 30720 bytes fill the data field exactly and are still accepted. The image is reused, so the
    // empty name also has to clear "right" from the previous call.
    std::string full(30720, '\xa5');
    ASSERT_EQ(fingerStorage::fpRecord2StoreData(0, serialOf(kSerialB), "", 2, 0,
                                                reinterpret_cast<const uint8_t*>(full.data()), full.size(), &image),
              OK);
    EXPECT_EQ(imageBytes(image), recordBytes(0, kSerialB, "", 2, 30720, full));
}

// Covers the limits on both sides: a name of 127 bytes leaves room for the terminating zero in the
// 128-byte field and 128 does not; 30721 data bytes are one too many. Null data with a length is
// ARGUMENTBAD, while a valid pointer with length 0 is DATA_LEN_ERROR.
TEST(fingerStorageRecord, ImageRefusals) {
    const std::string name127(127, 'n');
    const std::string name128(128, 'n');
    std::vector<uint8_t> big(30721, 1);
    const uint8_t* serial = serialOf(kSerialA);
    const struct {
        const char* what;
        const uint8_t* serial;
        const char* name;
        uint32_t type;
        const uint8_t* data;
        size_t length;
        // Says whether the row passes an image at all; the loop gives each row a fresh one of its
        // own.
        bool image;
        uint32_t expected;
    } rows[] = {
        {"name of 127", serial, name127.c_str(), 1, nullptr, 0, true, OK},
        {"name of 128", serial, name128.c_str(), 1, nullptr, 0, true, ARGUMENTBAD},
        {"no serial", nullptr, "a", 1, nullptr, 0, true, ARGUMENTBAD},
        {"no name", serial, nullptr, 1, nullptr, 0, true, ARGUMENTBAD},
        {"no image", serial, "a", 1, nullptr, 0, false, ARGUMENTBAD},
        {"no data", serial, "a", 2, nullptr, 4, true, ARGUMENTBAD},
        {"empty data", serial, "a", 2, big.data(), 0, true, DATA_LEN_ERROR},
        {"data over the field", serial, "a", 2, big.data(), big.size(), true, DATA_LEN_ERROR},
        {"type 0", serial, "a", 0, nullptr, 0, true, NOT_SUPPORTED},
        {"type 3", serial, "a", 3, big.data(), 4, true, NOT_SUPPORTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        _zq_store_data image;
        EXPECT_EQ(fingerStorage::fpRecord2StoreData(0, row.serial, row.name, row.type, 5, row.data, row.length,
                                                    row.image ? &image : nullptr),
                  row.expected);
    }
}

// The size of the input is no reason to refuse it: missing bytes read as zero and surplus bytes
// are dropped. What is refused is a length field above 30720, since it would point past the data
// field.
TEST(fingerStorageRecord, ReaderZeroFillsShortFilesAndCutsLongOnes) {
    const std::string good = indexRecordBytes(kSerialA, "index", 7);
    std::string lengthAtField = recordBytes(0, kSerialA, "full", 2, 30720, std::string(30720, 'd'));
    std::string lengthPastField = recordBytes(0, kSerialA, "past", 2, 30721, "d");
    std::string hugeLength = recordBytes(0, kSerialA, "huge", 2, 0xffffffff, "d");
    const struct {
        const char* what;
        std::string bytes;
        uint32_t expected;
    } rows[] = {
        {"whole record", good, OK},
        {"full data field", lengthAtField, OK},
        {"empty", "", OK},
        {"ten bytes", good.substr(0, 10), OK},
        {"one byte short", good.substr(0, kRecordFileBytes - 1), OK},
        {"one byte over", good + "x", OK},
        {"forty thousand bytes", good + std::string(40000 - kRecordFileBytes, 'x'), OK},
        {"length past the field", lengthPastField, IN_DATA_INVALID},
        {"length of 4 GiB", hugeLength, IN_DATA_INVALID},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        _zq_store_data image;
        // The 0x5a pattern separates the two outcomes: accepted input must overwrite all of it,
        // zero tail included, and refused input must leave it in place.
        std::memset(&image, 0x5a, sizeof(image));
        uint32_t rc = fingerStorage::parseStoreData(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                                    row.bytes.size(), &image);
        EXPECT_EQ(rc, row.expected);
        if (rc == OK) {
            // Builds the expected image by cutting at the record size and then padding with zeros.
            // For the ten-byte row that is ten bytes of the record and zeros for the rest.
            std::string expected = row.bytes.substr(0, kRecordFileBytes);
            expected.resize(kRecordFileBytes, '\0');
            EXPECT_EQ(imageBytes(image), expected);
        } else {
            EXPECT_EQ(image.fingerName[0], 0x5a) << "a refused file fills nothing";
        }
    }
    _zq_store_data image;
    // A null pointer is refused even with length 0, whereas the empty row above passes a valid
    // pointer and is accepted.
    EXPECT_EQ(fingerStorage::parseStoreData(nullptr, 0, &image), ARGUMENTBAD);
    EXPECT_EQ(fingerStorage::parseStoreData(reinterpret_cast<const uint8_t*>(good.data()), good.size(), nullptr),
              ARGUMENTBAD);
}

// A record equals a template if type, length and content all agree; for type 1 the content is the
// index, for type 2 the bytes.
TEST(fingerStorageRecord, SameRecordTable) {
    _zq_store_data index300;
    ASSERT_EQ(fingerStorage::fpRecord2StoreData(0, serialOf(kSerialA), "a", 1, 300, nullptr, 0, &index300), OK);
    const uint8_t uuid[] = {0x00, 0x05, 0xde, 0xad, 0xbe, 0xef};
    _zq_store_data data;
    ASSERT_EQ(fingerStorage::fpRecord2StoreData(0, serialOf(kSerialA), "a", 2, 0, uuid, sizeof(uuid), &data), OK);
    const uint8_t other[] = {0x00, 0x05, 0xde, 0xad, 0xbe, 0xee};
    // The row that uses this passes 40000 as its length too, but only six real bytes. The stored
    // length has to be checked against the field before any bytes are compared, or the comparison
    // would run far beyond uuid.
    _zq_store_data badLength = data;
    badLength.dataLength = 40000;

    // The row with 2^32 + 300 has the same low 32 bits as 300, so it would match if the index were
    // cut to 32 bits before comparing.
    const struct {
        const char* what;
        const _zq_store_data* image;
        uint32_t type;
        uint64_t index;
        const uint8_t* bytes;
        size_t length;
        uint32_t expected;
    } rows[] = {
        {"same index", &index300, 1, 300, nullptr, 0, OK},
        {"other index", &index300, 1, 301, nullptr, 0, IN_DATA_INVALID},
        {"index beyond 32 bits", &index300, 1, (1ull << 32) + 300, nullptr, 0, IN_DATA_INVALID},
        {"type differs", &index300, 2, 300, uuid, sizeof(uuid), IN_DATA_INVALID},
        {"same data", &data, 2, 0, uuid, sizeof(uuid), OK},
        {"other data", &data, 2, 0, other, sizeof(other), IN_DATA_INVALID},
        {"shorter data", &data, 2, 0, uuid, sizeof(uuid) - 1, IN_DATA_INVALID},
        {"length past the field", &badLength, 2, 0, uuid, 40000, IN_DATA_INVALID},
        {"no image", nullptr, 1, 300, nullptr, 0, ARGUMENTBAD},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(fingerStorage::isSameRecord(row.image, row.type, row.index, row.bytes, row.length), row.expected);
    }
}

// The result is the lowest number from start upwards that the ascending list does not contain. For
// start 4 and {0, 1, 4, 5, 7}, the entries 0 and 1 are passed over, 4 and 5 are taken, and 6 is
// the answer. Repeated entries count once.
TEST(fingerStorageRecord, FreeIndexTable) {
    const struct {
        const char* what;
        uint64_t start;
        std::vector<uint64_t> list;
        uint64_t expected;
    } rows[] = {
        {"empty list", 0, {}, 0},
        {"empty list, start 5", 5, {}, 5},
        {"gap after 1", 0, {0, 1, 3}, 2},
        {"no gap", 0, {0, 1, 2}, 3},
        {"start above the list", 5, {0, 1, 3}, 5},
        {"start inside a run", 5, {5, 6, 8}, 7},
        {"entries below the start", 4, {0, 1, 4, 5, 7}, 6},
        {"first entry above the start", 2, {3, 4}, 2},
        {"repeated entries", 0, {0, 0, 1, 1, 3}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // 999 is no expected answer in the table, so a call that returns OK without writing a
        // result is noticed.
        uint64_t result = 999;
        ASSERT_EQ(fingerStorage::findFreeIndex(row.start, row.list.data(), row.list.size(), &result), OK);
        EXPECT_EQ(result, row.expected);
    }
    uint64_t result = 0;
    // A null list is fine as long as its length is 0; with length 2 it is refused.
    EXPECT_EQ(fingerStorage::findFreeIndex(0, nullptr, 0, &result), OK);
    EXPECT_EQ(fingerStorage::findFreeIndex(0, nullptr, 2, &result), ARGUMENTBAD);
    EXPECT_EQ(fingerStorage::findFreeIndex(0, nullptr, 0, nullptr), ARGUMENTBAD);
}

// A record name consists of decimal digits only, leading zeros allowed. Signs, spaces and a hex
// prefix are refused, though common number parsers accept some of them. A null name gives
// IN_DATA_INVALID here, not ARGUMENTBAD.
TEST(fingerStorageRecord, RecordFileNames) {
    for (const char* name : {"0", "7", "007", "123456789"}) {
        EXPECT_EQ(fingerStorage::validateRecordFileName(name), OK) << name;
    }
    for (const char* name : {"", "7a", ".3", "-1", "+1", " 1", "1 ", "0x1", ".", ".."}) {
        EXPECT_EQ(fingerStorage::validateRecordFileName(name), IN_DATA_INVALID) << name;
    }
    EXPECT_EQ(fingerStorage::validateRecordFileName(nullptr), IN_DATA_INVALID);
}

}  // namespace
