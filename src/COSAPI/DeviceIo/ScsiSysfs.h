// What the SCSI pass-through enumerator reads in sysfs, as pure functions of
// the text read: the names of the device listing, a device's type, vendor
// and dev attributes (their first line, newline removed) and the entries of
// its folder that lead to its node. MassStorage.cpp does the reading.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "DeviceIo/ScsiVendorTable.h"

// The four numbers of a host:channel:target:lun name: exactly four decimal
// numbers, each within unsigned long, separated by colons.
std::optional<std::array<unsigned long, 4>> ScsiSysfs_ParseAddress(std::string_view name);
// Whether a listing entry names a device: host, bus and lock entries do not.
bool ScsiSysfs_NamesDevice(std::string_view name);
// Whether a type attribute is a decimal number naming a direct-access disk
// (0) or a CD/DVD device (5).
bool ScsiSysfs_TypeAccepted(std::string_view line);
// Whether a vendor attribute, trailing spaces removed, is exactly one of the
// row's vendor strings.
bool ScsiSysfs_VendorAccepted(const ScsiVendorRow& row, std::string_view line);
// The major and minor number of a dev attribute: two decimal numbers within
// unsigned int separated by a colon, nothing else.
bool ScsiSysfs_ParseDevNumbers(std::string_view line, unsigned int* majorNumber, unsigned int* minorNumber);

// What an entry of a device's folder says about the device's node.
enum class ScsiNodeEntry {
    None,       // not a node entry
    Generic,    // the generic node: taken unless a node entry follows
    Character,  // a changer or tape node: taken, ends the search
    Block,      // a block node: taken, ends the search
};
ScsiNodeEntry ScsiSysfs_NodeEntry(std::string_view name);
