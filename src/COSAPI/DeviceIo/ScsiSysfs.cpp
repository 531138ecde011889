/*
 * Parses and classifies short sysfs strings to pick out SCSI disks and their device nodes. The
 * functions work only on their arguments and keep no state, so they can be called in any order.
 * The address and dev parsers move a cursor through ReadNumber and then require it to stand at the
 * end of the text, so trailing characters fail the whole string.
 */
#include "DeviceIo/ScsiSysfs.h"

#include <charconv>

namespace {

constexpr long kScsiTypeDisk = 0;
constexpr long kScsiTypeCdRom = 5;

// One decimal number at p, digits only; false when there is none or it does
// not fit.
template <class Number>
bool ReadNumber(const char*& p, const char* end, Number* value) {
    if (p == end || *p < '0' || *p > '9') return false;
    const auto [next, error] = std::from_chars(p, end, *value);
    // On overflow from_chars leaves *value alone, and p has not moved yet, so a failed call
    // changes neither.
    if (error != std::errc()) return false;
    p = next;
    return true;
}

bool EndsInDigit(std::string_view name) { return !name.empty() && name.back() >= '0' && name.back() <= '9'; }

}  // namespace

std::optional<std::array<unsigned long, 4>> ScsiSysfs_ParseAddress(std::string_view name) {
    std::array<unsigned long, 4> numbers{};
    const char* p = name.data();
    const char* const end = p + name.size();
    for (size_t i = 0; i < numbers.size(); ++i) {
        // A colon is required before each number but the first: "2:0:0" fails in the fourth round
        // because p is already at the end.
        if (i > 0) {
            if (p == end || *p != ':') return std::nullopt;
            ++p;
        }
        if (!ReadNumber(p, end, &numbers[i])) return std::nullopt;
    }
    if (p != end) return std::nullopt;
    return numbers;
}

bool ScsiSysfs_NamesDevice(std::string_view name) {
    if (name.find("mt") != std::string_view::npos || name.find("ot") != std::string_view::npos ||
        name.find("gen") != std::string_view::npos) {
        return false;
    }
    // A name such as "target2:0:0" contains a colon, so without this test the last line would take
    // it for a device.
    if (name.starts_with("host") || name.starts_with("target")) return false;
    return name.find(':') != std::string_view::npos;
}

bool ScsiSysfs_TypeAccepted(std::string_view line) {
    long type = -1;
    const char* const end = line.data() + line.size();
    const auto [next, error] = std::from_chars(line.data(), end, type);
    // The whole line must be consumed: "5" passes, "5 " and " 5" do not.
    if (error != std::errc() || next != end) return false;
    return type == kScsiTypeDisk || type == kScsiTypeCdRom;
}

bool ScsiSysfs_VendorAccepted(const ScsiVendorRow& row, std::string_view line) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return ScsiVendor_Accepts(row, line);
}

bool ScsiSysfs_ParseDevNumbers(std::string_view line, unsigned int* majorNumber, unsigned int* minorNumber) {
    const char* p = line.data();
    const char* const end = p + line.size();
    unsigned int first = 0;
    unsigned int second = 0;
    // The results go into locals first, so "8:16" stores 8 and 16, while "8:" fails and leaves
    // both outputs untouched.
    if (!ReadNumber(p, end, &first) || p == end || *p != ':') return false;
    ++p;
    if (!ReadNumber(p, end, &second) || p != end) return false;
    *majorNumber = first;
    *minorNumber = second;
    return true;
}

ScsiNodeEntry ScsiSysfs_NodeEntry(std::string_view name) {
    if (name.starts_with("block")) return ScsiNodeEntry::Block;
    // The digit test keeps "scsi_tape:st0" and turns away a name with a letter after the number,
    // such as "scsi_tape:st0a".
    if (name.starts_with("scsi_changer") || name == "tape" || (name.starts_with("scsi_tape:st") && EndsInDigit(name)) ||
        name.starts_with("onstream_tape:os")) {
        return ScsiNodeEntry::Character;
    }
    if (name == "scsi_generic") return ScsiNodeEntry::Generic;
    return ScsiNodeEntry::None;
}
