// USB vendor:product ids of the HID rows (interface class 3).
#include "DeviceIo/UsbMatchTable.h"

#include <iterator>

namespace {

// 5 Hid_EnumDevice_EWallet_Enterprise_Ex
constexpr UsbIdRange k5Ids[] = {
    {kVendor7e4b, 0x0102, 0x0102},
};
// 6 Hid_EnumDevice_EWallet_Solo_Ex
constexpr UsbIdRange k6Ids[] = {
    {kVendor7e4b, 0x0101, 0x0101},
};
// 7 Hid_EnumDevice_EWallet_Admin_Ex
constexpr UsbIdRange k7Ids[] = {
    {kVendor7e4b, 0x0006, 0x0006},
};
// 8 Hid_EnumDevice_EWallet_Bio_Ex
constexpr UsbIdRange k8Ids[] = {
    {kVendor7e4b, 0x0401, 0x0401},
};
// 9 Hid_EnumDevice_CommonKey_Ex
constexpr UsbIdRange k9Ids[] = {
    {kVendor7e4b, 0x0701, 0x0701},
};
// 10 Hid_EnumDevice_FPKey_Ex
constexpr UsbIdRange k10Ids[] = {
    {kVendor7e4b, 0x0901, 0x0901},
};
// 11 Hid_EnumDevice_Kolbrin_Ex
constexpr UsbIdRange k11Ids[] = {
    {kVendor7e4b, 0x0b01, 0x0b01},
};
// 12 Hid_EnumDevice_J4_Ex
constexpr UsbIdRange k12Ids[] = {
    {kVendor7e4b, kJ4ProductId, kJ4ProductId},
};
// 21 Hid_EnumDevice_SKFKey_Ex
constexpr UsbIdRange k21Ids[] = {
    {kVendor7e4b, 0x0009, 0x0009},
    {kVendor7e4b, 0x100c, 0x100c},
};
// 22 Hid_EnumDevice_FPModuleKey_Ex
constexpr UsbIdRange k22Ids[] = {
    {kVendor7e4b, 0x0c01, 0x0c01},
};
// 25 Hid_EnumDevice_EWallet_Zelq_Ex
constexpr UsbIdRange k25Ids[] = {
    {kVendor7e4b, 0x0103, 0x0103},
};
// 26 Hid_EnumDevice_MultiCard_Reader_Ex
constexpr UsbIdRange k26Ids[] = {
    {kVendor7e4b, kJ4ProductId, kJ4ProductId},
};
// 29 Hid_EnumDevice_FPModule_Ex
constexpr UsbIdRange k29Ids[] = {
    {kVendor7e4b, 0x0f01, 0x0f01},
};
// 35 Hid_EnumDevice_Tindra5_Ex
constexpr UsbIdRange k35Ids[] = {
    {kVendor7e4b, 0x0f04, 0x0f04},
};
// 36 Hid_EnumDevice_Tindra5Loader_Ex
constexpr UsbIdRange k36Ids[] = {
    {kVendor7e4b, 0x0f03, 0x0f03},
};
// 37 Hid_EnumDevice_WBFLoader_Ex
constexpr UsbIdRange k37Ids[] = {
    {kVendor7e4b, 0x0202, 0x0202},
};
// 42 Hid_EnumDevice_Tindra5_QMR_Ex
constexpr UsbIdRange k42Ids[] = {
    {kVendor7e4b, 0x0f05, 0x0f05},
    {kVendor7e4b, 0x0f31, 0x0f39},
};
// 44 Hid_EnumDevice_Tindra5_TEMRAK_Ex
constexpr UsbIdRange k44Ids[] = {
    {kVendor7e4b, 0x0f06, 0x0f06},
};
// 45 Hid_EnumDevice_Legacy_GMKey_Ex
constexpr UsbIdRange k45Ids[] = {
    {kVendor7e4b, 0x0803, 0x0803},
};
// 46 Hid_EnumDevice_Obrant_Ex
constexpr UsbIdRange k46Ids[] = {
    {kVendor7e4b, 0x0f0a, 0x0f0a},
    {kVendor7e4b, 0x0f22, 0x0f22},
    {kVendor7e4b, 0x0f25, 0x0f2f},
};
// 49 Hid_EnumDevice_MOCH_QMR_Ex
constexpr UsbIdRange k49Ids[] = {
    {kVendor7e4b, 0x0f09, 0x0f09},
};
// 53 Hid_EnumDevice_HD_Obrant_Ex
constexpr UsbIdRange k53Ids[] = {
    {kVendor7e4b, 0x0f0c, 0x0f0c},
};
// 56 Hid_EnumDevice_MOCHLoader_Ex
constexpr UsbIdRange k56Ids[] = {
    {kVendor7e4b, 0x0f07, 0x0f07},
};
// 57 Hid_EnumDevice_Vein_Sarvek_Ex
constexpr UsbIdRange k57Ids[] = {
    {kVendor7e4b, 0x0f0e, 0x0f0e},
};
// 59 Hid_EnumDevice_MOCLoader_Ex
constexpr UsbIdRange k59Ids[] = {
    {kVendor7e4b, 0x0f20, 0x0f20},
};
// 61 Hid_EnumDevice_H418_Ex
constexpr UsbIdRange k61Ids[] = {
    {kVendor7e4b, 0x0f41, 0x0f41},
};
// 62 Hid_EnumDevice_H418Loader_Ex
constexpr UsbIdRange k62Ids[] = {
    {kVendor7e4b, 0x0f40, 0x0f40},
};
// 63 Hid_EnumDevice_Vatri_Ex
constexpr UsbIdRange k63Ids[] = {
    {kVendor7e4b, 0x0f50, 0x0f50},
};
// 80 Hid_EnumDevice_Harnexo_Ex
constexpr UsbIdRange k80Ids[] = {
    {kVendor7e4b, 0x0f51, 0x0f51},
};
// 81 Hid_EnumDevice_KTE859_Ex
constexpr UsbIdRange k81Ids[] = {
    {kVendor7e4b, 0x0f52, 0x0f52},
};
// 83 Hid_EnumDevice_QuidarLoader_Ex
constexpr UsbIdRange k83Ids[] = {
    {kVendor7e4b, 0x0f21, 0x0f21},
};
// 90 Hid_EnumDevice_ZQ379Loader_Ex
constexpr UsbIdRange k90Ids[] = {
    {kVendor7e4b, 0x0f22, 0x0f22},
};
// 91 Hid_EnumDevice_ZQ379_Ex
constexpr UsbIdRange k91Ids[] = {
    {kVendor7e4b, 0x0f23, 0x0f23},
};
// 96 Hid_EnumDevice_ZQ416Loader_Ex
constexpr UsbIdRange k96Ids[] = {
    {kVendor7e4b, 0x0106, 0x0106},
};
// 103 Hid_EnumDevice_ZQ438Loader_Ex
constexpr UsbIdRange k103Ids[] = {
    {kVendor7e4b, 0x0f24, 0x0f24},
};
// 111 Hid_EnumDevice_RW817_Ex
constexpr UsbIdRange k111Ids[] = {
    {kVendor7e4b, 0x0f61, 0x0f61},
};
// 112 Hid_EnumDevice_RW817Loader_Ex
constexpr UsbIdRange k112Ids[] = {
    {kVendor7e4b, 0x0f60, 0x0f60},
};

// Ties a device type to its id ranges; std::size takes the length from the array, so adding a
// range above needs no change here. A single id is written with both bounds equal, and type 42
// accepts 0x0f05 and the nine ids 0x0f31 to 0x0f39. Ranges may overlap between types: 12 and 26
// share kJ4ProductId, and 0x0f22 is in both 46 and 90. The last range of type 46 starts at 0x0f25,
// which keeps it clear of 0x0f23 (type 91) and 0x0f24 (type 103). Types here must agree with those
// in HID_ROWS.
constexpr UsbMatchRow kRows[] = {
    {5, k5Ids, std::size(k5Ids)},
    {6, k6Ids, std::size(k6Ids)},
    {7, k7Ids, std::size(k7Ids)},
    {8, k8Ids, std::size(k8Ids)},
    {9, k9Ids, std::size(k9Ids)},
    {10, k10Ids, std::size(k10Ids)},
    {11, k11Ids, std::size(k11Ids)},
    {12, k12Ids, std::size(k12Ids)},
    {21, k21Ids, std::size(k21Ids)},
    {22, k22Ids, std::size(k22Ids)},
    {25, k25Ids, std::size(k25Ids)},
    {26, k26Ids, std::size(k26Ids)},
    {29, k29Ids, std::size(k29Ids)},
    {35, k35Ids, std::size(k35Ids)},
    {36, k36Ids, std::size(k36Ids)},
    {37, k37Ids, std::size(k37Ids)},
    {42, k42Ids, std::size(k42Ids)},
    {44, k44Ids, std::size(k44Ids)},
    {45, k45Ids, std::size(k45Ids)},
    {46, k46Ids, std::size(k46Ids)},
    {49, k49Ids, std::size(k49Ids)},
    {53, k53Ids, std::size(k53Ids)},
    {56, k56Ids, std::size(k56Ids)},
    {57, k57Ids, std::size(k57Ids)},
    {59, k59Ids, std::size(k59Ids)},
    {61, k61Ids, std::size(k61Ids)},
    {62, k62Ids, std::size(k62Ids)},
    {63, k63Ids, std::size(k63Ids)},
    {80, k80Ids, std::size(k80Ids)},
    {81, k81Ids, std::size(k81Ids)},
    {83, k83Ids, std::size(k83Ids)},
    {90, k90Ids, std::size(k90Ids)},
    {91, k91Ids, std::size(k91Ids)},
    {96, k96Ids, std::size(k96Ids)},
    {103, k103Ids, std::size(k103Ids)},
    {111, k111Ids, std::size(k111Ids)},
    {112, k112Ids, std::size(k112Ids)},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run,
// nothing has to be freed, and a row pointer found through it can be kept. EnumerateRow does this:
// it puts the row found for its type into the enumeration rule, which then tests the vendor and
// product id of the attached devices against that row. When the lookup gives null, the enumerator
// answers ARGUMENTBAD without starting libusb, so a type declared in HID_ROWS but left out of the
// table would fail that way, not as an empty list.
std::span<const UsbMatchRow> Hid_MatchRows() { return kRows; }
