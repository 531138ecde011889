// The disk transports' readers of what the disk and sysfs hand them, as pure
// functions: the bulk-only status wrapper and the SCSI device attributes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "DeviceIo/BulkOnlyStatus.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/MassStorageLibusb.h"
#include "DeviceIo/ScsiSysfs.h"
#include "DeviceIo/ScsiVendorTable.h"

namespace {

using namespace std::string_view_literals;

// "USBS", tag 0x01020304, residue 0, then the status byte.
std::vector<unsigned char> Wrapper(unsigned char status) {
    // Multi-byte fields are little-endian, so the bytes 04 03 02 01 at offsets 4 to 7 read back as
    // tag 0x01020304. The residue fills offsets 8 to 11 and the status is the thirteenth and last
    // byte.
    return {'U', 'S', 'B', 'S', 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, status};
}

// Signature, tag and exact length must all hold before the status byte counts. A mismatch in one
// of them gives RECEIVE_DATA_INVALID even when the status says the command passed.
TEST(BulkOnlyStatus, WrapperDecidesTheResult) {
    constexpr uint32_t kTag = 0x01020304;
    // Changing the fourth letter turns the signature into "USBC", which marks a command wrapper,
    // so a command block read back must not pass as its own status.
    std::vector<unsigned char> noSignature = Wrapper(0);
    noSignature[3] = 'C';
    std::vector<unsigned char> residue = Wrapper(0);
    residue[8] = 0xFF;
    // This vector really holds 14 bytes, so the over-long case passes a length that matches its
    // storage.
    std::vector<unsigned char> longer = Wrapper(0);
    longer.push_back(0);
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        uint64_t len;
        uint32_t tag;
        uint32_t expected;
    } cases[] = {
        {"passed", Wrapper(0), kBulkOnlyCswBytes, kTag, DeviceIoRet::OK},
        {"residue not read", residue, kBulkOnlyCswBytes, kTag, DeviceIoRet::OK},
        {"failed", Wrapper(1), kBulkOnlyCswBytes, kTag, DeviceIoRet::COMMAND_INVALID},
        {"phase error", Wrapper(2), kBulkOnlyCswBytes, kTag, DeviceIoRet::COMMUNICATE_FAIL},
        {"another tag", Wrapper(0), kBulkOnlyCswBytes, kTag + 1, DeviceIoRet::RECEIVE_DATA_INVALID},
        {"no signature", noSignature, kBulkOnlyCswBytes, kTag, DeviceIoRet::RECEIVE_DATA_INVALID},
        {"one byte short", Wrapper(0), kBulkOnlyCswBytes - 1, kTag, DeviceIoRet::RECEIVE_DATA_INVALID},
        {"one byte long", longer, kBulkOnlyCswBytes + 1, kTag, DeviceIoRet::RECEIVE_DATA_INVALID},
        {"nothing", Wrapper(0), 0, kTag, DeviceIoRet::RECEIVE_DATA_INVALID},
    };
    // The length is passed apart from the vector. In the short and empty cases a complete, valid
    // wrapper still lies behind the pointer, so only the length can cause the refusal.
    for (const auto& c : cases) {
        EXPECT_EQ(BulkOnly_CheckStatusWrapper(c.bytes.data(), c.len, c.tag), c.expected) << c.name;
    }
    // A null pointer is the caller's mistake and gets ARGUMENTBAD, unlike a zero length with a
    // valid pointer, which counts as bad data from the disk.
    EXPECT_EQ(BulkOnly_CheckStatusWrapper(nullptr, kBulkOnlyCswBytes, kTag), DeviceIoRet::ARGUMENTBAD);
}

// Tags are compared as distances on a 32-bit circle. A status is earlier when current minus its
// tag, modulo 2^32, lies from 1 to 0x7FFFFFFF; 0 is the command's own, and 0x80000000 or more is
// not earlier.
TEST(BulkOnlyStatus, EarlierCommandsStatusesAreToldApart) {
    constexpr uint32_t kTag = 0x01020304;  // the tag the wrapper carries
    std::vector<unsigned char> noSignature = Wrapper(0);
    noSignature[0] = 'X';
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        uint64_t len;
        uint32_t current;
        bool earlier;
    } cases[] = {
        {"the command before", Wrapper(0), kBulkOnlyCswBytes, kTag + 1, true},
        {"long before", Wrapper(1), kBulkOnlyCswBytes, kTag + 0x7FFFFFFF, true},
        {"this command's own", Wrapper(0), kBulkOnlyCswBytes, kTag, false},
        {"a later command's", Wrapper(0), kBulkOnlyCswBytes, kTag - 1, false},
        {"half the range away", Wrapper(0), kBulkOnlyCswBytes, kTag + 0x80000000u, false},
        {"no signature", noSignature, kBulkOnlyCswBytes, kTag + 1, false},
        {"cut short", Wrapper(0), kBulkOnlyCswBytes - 1, kTag + 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BulkOnly_IsEarlierStatus(c.bytes.data(), c.len, c.current), c.earlier) << c.name;
    }
    // Across the counter's wrap: tag 0xFFFFFFFE came before tag 2.
    std::vector<unsigned char> wrapped = Wrapper(0);
    // Little-endian again: FE FF FF FF is 0xFFFFFFFE. From there to 2 is 4 steps modulo 2^32, so
    // the status is earlier although its tag is the larger number.
    wrapped[4] = 0xFE;
    wrapped[5] = wrapped[6] = wrapped[7] = 0xFF;
    EXPECT_TRUE(BulkOnly_IsEarlierStatus(wrapped.data(), kBulkOnlyCswBytes, 2));
    // This function answers only yes or no, so a null wrapper is simply not an earlier status.
    EXPECT_FALSE(BulkOnly_IsEarlierStatus(nullptr, kBulkOnlyCswBytes, 2));
}

// Naming a device and having an address are separate questions. "2:0:0" looks like a device, yet
// gives no address because exactly four numbers are needed.
TEST(ScsiSysfs, DeviceNamesAndTheirAddresses) {
    const struct {
        std::string_view name;
        bool device;
        bool parsed;
        // Compared only when parsing succeeds, so refused rows leave it empty. Numbers are read as
        // decimal with leading zeros allowed: "007" gives 7.
        std::array<unsigned long, 4> numbers;
    } cases[] = {
        {"2:0:0:0", true, true, {2, 0, 0, 0}},
        {"10:1:12:3", true, true, {10, 1, 12, 3}},
        {"007:0:0:1", true, true, {7, 0, 0, 1}},
        {"2:0:0", true, false, {}},
        {"2:0:0:0:0", true, false, {}},
        {"2:0:0:", true, false, {}},
        {"2:0:+0:0", true, false, {}},
        {"2:0: 0:0", true, false, {}},
        {"2:0:0:99999999999999999999999", true, false, {}},
        {"2:0:0:0\0x"sv, true, false, {}},
        {"host2", false, false, {}},
        {"host2:0", false, false, {}},
        {"target2:0:0", false, false, {}},
        {"2:0:0:0:mt", false, false, {}},
        {"scsi_generic:sg0", false, false, {}},
        {"2:ot", false, false, {}},
        {"nocolon", false, false, {}},
    };
    for (const auto& c : cases) {
        const std::string shown(c.name);
        EXPECT_EQ(ScsiSysfs_NamesDevice(c.name), c.device) << shown;
        const auto numbers = ScsiSysfs_ParseAddress(c.name);
        // ASSERT ends the whole test at the first mismatch, so later rows are not checked after
        // one fails.
        ASSERT_EQ(numbers.has_value(), c.parsed) << shown;
        if (numbers) {
            EXPECT_EQ(*numbers, c.numbers) << shown;
        }
    }
}

// Attribute lines are matched strictly: stray blanks, signs and embedded zero bytes cause refusal.
// The one leniency is trailing spaces after a vendor.
TEST(ScsiSysfs, TypeVendorAndDevAttributes) {
    const struct {
        std::string_view line;
        bool accepted;
    } types[] = {
        {"0", true}, {"5", true}, {"00", true}, {"1", false}, {"", false}, {" 0", false},
        {"0 ", false}, {"+0", false}, {"0x0", false}, {"5\0"sv, false}, {"99999999999999999999", false},
    };
    // The type is compared as a number, which is why "00" passes like "0", while "0x0" and a value
    // too large to hold are refused.
    for (const auto& c : types) EXPECT_EQ(ScsiSysfs_TypeAccepted(c.line), c.accepted) << std::string(c.line);

    // The row is dereferenced in the loop below, so a missing row has to stop the test here.
    const ScsiVendorRow* secure = ScsiVendor_FindRow(16);
    ASSERT_NE(secure, nullptr);
    const struct {
        std::string_view line;
        bool accepted;
    } vendors[] = {
        {"Generic", true}, {"Generic  ", true}, {"TRVX", true}, {" TRVX", false}, {"Generic\t", false},
        {"TRVX\0junk"sv, false}, {"TRVX\0"sv, false}, {"", false}, {"Dulk", false},
    };
    // SCSI pads the vendor field with spaces at the end, so those are ignored. A leading space, a
    // tab or a zero byte is part of the name and breaks the match.
    for (const auto& c : vendors) {
        EXPECT_EQ(ScsiSysfs_VendorAccepted(*secure, c.line), c.accepted) << std::string(c.line);
    }

    const struct {
        std::string_view line;
        bool parsed;
        unsigned int majorNumber;
        unsigned int minorNumber;
    } devs[] = {
        {"8:16", true, 8, 16},
        {"21:0", true, 21, 0},
        {"4294967295:1", true, 4294967295u, 1},
        {"4294967296:1", false, 0, 0},
        {"8:", false, 0, 0},
        {":16", false, 0, 0},
        {"8:16:1", false, 0, 0},
        {"8:16 ", false, 0, 0},
        {"8:-1", false, 0, 0},
        {"8:16\0"sv, false, 0, 0},
    };
    for (const auto& c : devs) {
        // 77 is a marker that matches no row's numbers. If parsing fails, both outputs must still
        // hold it, so a half-read line such as "8:" may not leave its major number behind.
        unsigned int majorNumber = 77;
        unsigned int minorNumber = 77;
        EXPECT_EQ(ScsiSysfs_ParseDevNumbers(c.line, &majorNumber, &minorNumber), c.parsed) << std::string(c.line);
        EXPECT_EQ(majorNumber, c.parsed ? c.majorNumber : 77u) << std::string(c.line);
        EXPECT_EQ(minorNumber, c.parsed ? c.minorNumber : 77u) << std::string(c.line);
    }
}

// Some entries match as a bare name, others with a colon and a node name. "scsi_generic" counts
// only bare, "block" in both forms, and matching covers the whole name: "tapes" and
// "scsi_tape:st0a" are refused.
TEST(ScsiSysfs, NodeEntries) {
    const struct {
        std::string_view name;
        ScsiNodeEntry kind;
    } cases[] = {
        {"block", ScsiNodeEntry::Block},
        {"block:sdb", ScsiNodeEntry::Block},
        {"scsi_generic", ScsiNodeEntry::Generic},
        {"scsi_generic:sg1", ScsiNodeEntry::None},
        {"scsi_changer:sch0", ScsiNodeEntry::Character},
        {"tape", ScsiNodeEntry::Character},
        {"tapes", ScsiNodeEntry::None},
        {"scsi_tape:st0", ScsiNodeEntry::Character},
        {"scsi_tape:st0a", ScsiNodeEntry::None},
        {"onstream_tape:os1", ScsiNodeEntry::Character},
        {"power", ScsiNodeEntry::None},
    };
    for (const auto& c : cases) EXPECT_EQ(ScsiSysfs_NodeEntry(c.name), c.kind) << std::string(c.name);
}

}  // namespace
