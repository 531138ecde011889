// Match data of the SCSI pass-through disk rows: per row (keyed by device
// type) the vendor strings a disk may report; a disk passes when its vendor
// string, trailing spaces removed, equals one of them exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct ScsiVendorRow {
    uint32_t devType;
    const char* const* vendors;
    size_t vendorCount;
};

std::span<const ScsiVendorRow> MassStorageScsi_VendorRows();
// The row of devType, or null.
const ScsiVendorRow* ScsiVendor_FindRow(uint32_t devType);
// Whether vendor (already trimmed) is exactly one of the row's strings.
bool ScsiVendor_Accepts(const ScsiVendorRow& row, std::string_view vendor);
