/*
 * Holds a constant table that ties device types to accepted vendor strings and searches it
 * linearly. A caller gets a row from the span or by device type, then passes it to
 * ScsiVendor_Accepts with the vendor text. Several rows point at the same array, so an edit to one
 * vendor list affects each row that uses it. The rows handed out are not copies: they live in
 * static storage and stay valid while the program runs.
 */
#include "DeviceIo/ScsiVendorTable.h"

#include <iterator>

namespace {

constexpr const char* kSecureDiskVendors[] = {"Vosk", "TRVX", "Generic"};
constexpr const char* kDulkDiskVendors[] = {"Initio", "Dulk"};
constexpr const char* kTFCardVendors[] = {"TRVX"};

// A disk that passes one filter is listed once under each row that uses it.
constexpr ScsiVendorRow kRows[] = {
    {16, kSecureDiskVendors, std::size(kSecureDiskVendors)},  // MassStorage_EnumDevice_Ex
    {17, kDulkDiskVendors, std::size(kDulkDiskVendors)},      // MassStorage_EnumDevice_3639_Ex
    {18, kDulkDiskVendors, std::size(kDulkDiskVendors)},      // MassStorage_EnumDevice_3861_Ex
    {19, kDulkDiskVendors, std::size(kDulkDiskVendors)},      // MassStorage_EnumDevice_261_Ex
    {23, kSecureDiskVendors, std::size(kSecureDiskVendors)},  // MassStorage_EnumDevice_QOLNDisk_Ex
    {27, kSecureDiskVendors, std::size(kSecureDiskVendors)},  // MassStorage_EnumDevice_BolmiDisk1_Ex
    {31, kSecureDiskVendors, std::size(kSecureDiskVendors)},  // MassStorage_EnumDevice_FPDisk_TestCOS_Ex
    {32, kSecureDiskVendors, std::size(kSecureDiskVendors)},  // MassStorage_EnumDevice_BolmiDisk2_Ex
    {33, kSecureDiskVendors, std::size(kSecureDiskVendors)},  // MassStorage_EnumDevice_BolmiDisk3_Ex
    {38, kTFCardVendors, std::size(kTFCardVendors)},          // MassStorage_EnumDevice_TFCard_Ex
};

}  // namespace

std::span<const ScsiVendorRow> MassStorageScsi_VendorRows() { return kRows; }

const ScsiVendorRow* ScsiVendor_FindRow(uint32_t devType) {
    for (const ScsiVendorRow& row : kRows) {
        if (row.devType == devType) return &row;
    }
    return nullptr;
}

// The comparison is case-sensitive and covers the full length, so "generic" or "Generic " fails;
// ScsiSysfs_VendorAccepted trims trailing spaces before calling.
bool ScsiVendor_Accepts(const ScsiVendorRow& row, std::string_view vendor) {
    for (size_t i = 0; i < row.vendorCount; ++i) {
        if (vendor == row.vendors[i]) return true;
    }
    return false;
}
