// USB vendor:product ids of the disks driven over libusb bulk-only transport.
#include "DeviceIo/UsbMatchTable.h"

#include <iterator>

namespace {

// 24 MassStorage_EnumDevice_BlockDisk_Ex_Libusb
constexpr UsbIdRange k24Ids[] = {
    {kVendor7e4b, 0x0d10, 0x0d10},
};
// 28 MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb
constexpr UsbIdRange k28Ids[] = {
    {0x706b, 0x807a, 0x807a},
};
// 34 MassStorage_EnumDevice_FenuxH407_Ex_Libusb
constexpr UsbIdRange k34Ids[] = {
    {kVendor7e4b, 0x0f02, 0x0f02},
};
// 43 MassStorage_EnumDevice_SarvekDisk_Ex_Libusb
constexpr UsbIdRange k43Ids[] = {
    {kVendor7e4b, 0x0d0f, 0x0d0f},
};
// 50 MassStorage_EnumDevice_TaxDisk_Ex_Libusb
constexpr UsbIdRange k50Ids[] = {
    {kVendor7e4b, 0x0d06, 0x0d06},
};
// 107 MassStorage_EnumDevice_Block2Disk_Ex_Libusb
constexpr UsbIdRange k107Ids[] = {
    {kVendor7e4b, 0x0d11, 0x0d11},
};
// 108 MassStorage_EnumDevice_ZQDisk_Ex_Libusb
constexpr UsbIdRange k108Ids[] = {
    {kVendor7e4b, 0x0d13, 0x0d13},
};

// Ties each device type to its id list. The type must equal the one beside the enumerator in
// MASSSTORAGE_LIBUSB_ENUMERATORS: EnumerateRow finds its row by that number and returns
// ARGUMENTBAD when there is none. The length is stored along with the list, since a pointer alone
// doesn't carry it.
constexpr UsbMatchRow kRows[] = {
    {24, k24Ids, std::size(k24Ids)},
    {28, k28Ids, std::size(k28Ids)},
    {34, k34Ids, std::size(k34Ids)},
    {43, k43Ids, std::size(k43Ids)},
    {50, k50Ids, std::size(k50Ids)},
    {107, k107Ids, std::size(k107Ids)},
    {108, k108Ids, std::size(k108Ids)},
};

}  // namespace

// The span views the static table and copies nothing, so it stays valid for the whole run; its
// length comes from the array, so an added row is included without a change here.
std::span<const UsbMatchRow> MassStorageLibusb_MatchRows() { return kRows; }
