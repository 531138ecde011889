// What the disk transports read from the disk and from sysfs. The first byte
// picks the reader:
//   0  bulk-only command status wrapper: a tag (four bytes), then the bytes
//      the disk answered (this command's status, or an earlier one's);
//   1  a name of the SCSI device listing;
//   2  a type attribute;
//   3  a vendor attribute, checked against the row the next byte picks;
//   4  a dev attribute;
//   5  an entry of a device's folder.
//
// Each result is checked against the format read here on its own: the
// wrapper's fields, the digits and colons of a name or a dev attribute (read
// back from the numbers), the accepted types and vendor strings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceIo/BulkOnlyStatus.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/ScsiSysfs.h"
#include "DeviceIo/ScsiVendorTable.h"
#include "FuzzCheck.h"
#include "FuzzReader.h"

namespace {

constexpr size_t kCswBytes = 13;
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool onlyDigitsAndColons(std::string_view text, size_t colons) {
    size_t seen = 0;
    for (const char c : text) {
        if (c == ':') {
            ++seen;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return seen == colons;
}

void statusWrapper(FuzzReader& input) {
    const uint32_t tag = input.be32();
    const std::vector<uint8_t> csw = input.rest();
    const uint8_t none = 0;
    const uint32_t rc = BulkOnly_CheckStatusWrapper(csw.empty() ? &none : csw.data(), csw.size(), tag);
    uint32_t expected = DeviceIoRet::RECEIVE_DATA_INVALID;
    if (csw.size() == kCswBytes && le32(csw.data()) == kCswSignature && le32(csw.data() + 4) == tag) {
        expected = csw[12] == 0   ? DeviceIoRet::OK
                   : csw[12] == 1 ? DeviceIoRet::COMMAND_INVALID
                                  : DeviceIoRet::COMMUNICATE_FAIL;
    }
    FUZZ_CHECK(rc == expected);
    // An earlier command's status is a well-formed wrapper whose tag lies
    // less than half the counter's range below; never this command's own.
    const bool earlier = BulkOnly_IsEarlierStatus(csw.empty() ? &none : csw.data(), csw.size(), tag);
    const bool formed = csw.size() == kCswBytes && le32(csw.data()) == kCswSignature;
    const uint32_t behind = formed ? tag - le32(csw.data() + 4) : 0;
    FUZZ_CHECK(earlier == (formed && behind >= 1 && behind <= 0x7FFFFFFFu));
    FUZZ_CHECK(!(earlier && rc != DeviceIoRet::RECEIVE_DATA_INVALID));
}

void listingName(std::string_view name) {
    const bool device = ScsiSysfs_NamesDevice(name);
    const auto numbers = ScsiSysfs_ParseAddress(name);
    if (!numbers) return;
    // An address is always listed, and is four numbers and three colons.
    FUZZ_CHECK(device);
    FUZZ_CHECK(onlyDigitsAndColons(name, 3));
    char shown[96];
    std::snprintf(shown, sizeof shown, "%lu:%lu:%lu:%lu", (*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]);
    FUZZ_CHECK(ScsiSysfs_ParseAddress(shown) == numbers);
}

void typeLine(std::string_view line) {
    // A decimal 0 or 5: an optional minus before zeros alone, or zeros and 5.
    std::string_view digits = line;
    const bool minus = !digits.empty() && digits[0] == '-';
    if (minus) digits.remove_prefix(1);
    const bool decimal = !digits.empty() && onlyDigitsAndColons(digits, 0);
    const std::string_view value = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    const bool expected = decimal && (value.empty() || (value == "5" && !minus));
    FUZZ_CHECK(ScsiSysfs_TypeAccepted(line) == expected);
}

void vendorLine(std::string_view line, const ScsiVendorRow& row) {
    bool expected = false;
    for (size_t i = 0; i < row.vendorCount; ++i) {
        const std::string_view vendor = row.vendors[i];
        if (line.substr(0, vendor.size()) != vendor) continue;
        const std::string_view after = line.substr(vendor.size());
        if (after.find_first_not_of(' ') == std::string_view::npos) expected = true;
    }
    FUZZ_CHECK(ScsiSysfs_VendorAccepted(row, line) == expected);
}

void devLine(std::string_view line) {
    unsigned int majorNumber = 0;
    unsigned int minorNumber = 0;
    if (!ScsiSysfs_ParseDevNumbers(line, &majorNumber, &minorNumber)) return;
    FUZZ_CHECK(onlyDigitsAndColons(line, 1) && line.front() != ':' && line.back() != ':');
    char shown[32];
    std::snprintf(shown, sizeof shown, "%u:%u", majorNumber, minorNumber);
    unsigned int again[2] = {};
    FUZZ_CHECK(ScsiSysfs_ParseDevNumbers(shown, &again[0], &again[1]));
    FUZZ_CHECK(again[0] == majorNumber && again[1] == minorNumber);
}

void folderEntry(std::string_view name) {
    const ScsiNodeEntry kind = ScsiSysfs_NodeEntry(name);
    FUZZ_CHECK((kind == ScsiNodeEntry::Block) == name.starts_with("block"));
    FUZZ_CHECK((kind == ScsiNodeEntry::Generic) == (name == "scsi_generic"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    const uint8_t reader = input.u8();
    if (reader % 6 == 0) {
        statusWrapper(input);
        return 0;
    }
    const auto rows = MassStorageScsi_VendorRows();
    const ScsiVendorRow& row = rows[input.u8() % rows.size()];
    const std::vector<uint8_t> bytes = input.rest();
    const std::string text(bytes.begin(), bytes.end());
    switch (reader % 6) {
        case 1: listingName(text); break;
        case 2: typeLine(text); break;
        case 3: vendorLine(text, row); break;
        case 4: devLine(text); break;
        default: folderEntry(text); break;
    }
    return 0;
}
