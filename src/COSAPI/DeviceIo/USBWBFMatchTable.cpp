// USB vendor:product ids of the vendor-class rows (interface class 0xff).
#include "DeviceIo/UsbMatchTable.h"

#include <iterator>

namespace {

// 30 USBWBF_EnumDevice_Ex
constexpr UsbIdRange k30Ids[] = {
    {kVendor7e4b, 0x0201, 0x0201},
};
// 47 USBWBF_EnumDevice_MOH_QMR_Ex
constexpr UsbIdRange k47Ids[] = {
    {kVendor7e4b, 0x0f08, 0x0f08},
    {kVendor7e4b, 0x0f3a, 0x0f3a},
    {kVendor7e4b, 0x0f3b, 0x0f3b},
    {kVendor7e4b, 0x0f3c, 0x0f3c},
    {kVendor7e4b, 0x0f3d, 0x0f3d},
    {kVendor7e4b, 0x0f3e, 0x0f3e},
    {kVendor7e4b, 0x0f3f, 0x0f3f},
};
// 48 USBWBF_EnumDevice_MOCH_QMR_Ex
constexpr UsbIdRange k48Ids[] = {
    {kVendor7e4b, 0x0f09, 0x0f09},
};
// 54 USBWBF_EnumDevice_MOS_Obrant_Ex
constexpr UsbIdRange k54Ids[] = {
    {kVendor7e4b, 0x0f0b, 0x0f0b},
};
// 55 USBWBF_EnumDevice_MOH_H656_Ex
constexpr UsbIdRange k55Ids[] = {
    {kVendor7e4b, 0x0f0d, 0x0f0d},
};
// 58 USBWBF_EnumDevice_MOH_7KEW_Ex
constexpr UsbIdRange k58Ids[] = {
    {kVendor7e4b, 0x0f0f, 0x0f0f},
};
// 64 USBWBF_EnumDevice_Vatri_Ex
constexpr UsbIdRange k64Ids[] = {
    {kVendor7e4b, 0x0f11, 0x0f11},
};
// 65 USBWBF_EnumDevice_MOS_H645_OC263_Ex
constexpr UsbIdRange k65Ids[] = {
    {kVendor7e4b, 0x0f12, 0x0f12},
};
// 66 USBWBF_EnumDevice_MOS_H645_W5_Ex
constexpr UsbIdRange k66Ids[] = {
    {kVendor7e4b, 0x0f13, 0x0f13},
};
// 67 USBWBF_EnumDevice_DUKO_Ex
constexpr UsbIdRange k67Ids[] = {
    {kVendor7e4b, 0x0f14, 0x0f14},
};
// 68 USBWBF_EnumDevice_MOCH_5KUL_Ex
constexpr UsbIdRange k68Ids[] = {
    {kVendor7e4b, 0x1000, 0x1000},
};
// 69 USBWBF_EnumDevice_MOCH_859_7KEW_Ex
constexpr UsbIdRange k69Ids[] = {
    {kVendor7e4b, 0x1010, 0x1010},
};
// 70 USBWBF_EnumDevice_MOCH_859_ZQ_Ex
constexpr UsbIdRange k70Ids[] = {
    {kVendor7e4b, 0x1001, 0x1001},
};
// 71 USBWBF_EnumDevice_MOCH_UDREMO_Ex
constexpr UsbIdRange k71Ids[] = {
    {kVendor7e4b, 0x1002, 0x1002},
};
// 72 USBWBF_EnumDevice_MOCH_QMR_8R51_Ex
constexpr UsbIdRange k72Ids[] = {
    {kVendor7e4b, 0x1011, 0x1011},
};
// 73 USBWBF_EnumDevice_MOCH_H529_Ex
constexpr UsbIdRange k73Ids[] = {
    {kVendor7e4b, 0x1003, 0x1003},
};
// 74 USBWBF_EnumDevice_MOS_GUMOL_ZEB41_Ex
constexpr UsbIdRange k74Ids[] = {
    {kVendor7e4b, 0x1004, 0x1004},
};
// 75 USBWBF_EnumDevice_MOS_GUMOL_W5_Ex
constexpr UsbIdRange k75Ids[] = {
    {kVendor7e4b, 0x1006, 0x1006},
};
// 76 USBWBF_EnumDevice_DUKO_Loader_Ex
constexpr UsbIdRange k76Ids[] = {
    {kVendor7e4b, 0x0105, 0x0105},
};
// 77 USBWBF_EnumDevice_MOCH_QW57_Ex
constexpr UsbIdRange k77Ids[] = {
    {kVendor7e4b, 0x1012, 0x1012},
};
// 78 USBWBF_EnumDevice_DUKO96_Ex
constexpr UsbIdRange k78Ids[] = {
    {kVendor7e4b, 0x0f15, 0x0f15},
};
// 79 USBWBF_EnumDevice_Mirrock_Ex
constexpr UsbIdRange k79Ids[] = {
    {kVendor7e4b, 0x1020, 0x1020},
};
// 82 USBWBF_EnumDevice_Quidar_Ex
constexpr UsbIdRange k82Ids[] = {
    {kVendor7e4b, 0x1021, 0x1021},
};
// 84 USBWBF_EnumDevice_Bernisk_Ex
constexpr UsbIdRange k84Ids[] = {
    {kVendor7e4b, 0x1005, 0x1005},
};
// 85 USBWBF_EnumDevice_MOCH_ZQ362_Ex
constexpr UsbIdRange k85Ids[] = {
    {kVendor7e4b, 0x1007, 0x1007},
};
// 86 USBWBF_EnumDevice_MOCH_ZQ384_Ex
constexpr UsbIdRange k86Ids[] = {
    {kVendor7e4b, 0x1009, 0x1009},
};
// 87 USBWBF_EnumDevice_ZQ390_Ex
constexpr UsbIdRange k87Ids[] = {
    {kVendor7e4b, 0x100a, 0x100a},
};
// 89 USBWBF_EnumDevice_MOCH_ZQ379_Ex
constexpr UsbIdRange k89Ids[] = {
    {kVendor7e4b, 0x1008, 0x1008},
    {kVendor7e4b, 0x105b, 0x105b},
};
// 92 USBWBF_EnumDevice_MOCH_Keyboard_Ex
constexpr UsbIdRange k92Ids[] = {
    {kVendor7e4b, 0x1014, 0x1014},
};
// 93 USBWBF_EnumDevice_Mock_SPI_Ex
constexpr UsbIdRange k93Ids[] = {
    {kVendor7e4b, 0x0f16, 0x0f16},
};
// 94 USBWBF_EnumDevice_ZQ438_Ex
constexpr UsbIdRange k94Ids[] = {
    {kVendor7e4b, 0x1030, 0x1030},
};
// 95 USBWBF_EnumDevice_DizaBootloader_Ex
constexpr UsbIdRange k95Ids[] = {
    {0x1c7a, 0x1000, 0x1000},
    {0x1c7a, 0x1002, 0x1002},
};
// 97 USBWBF_EnumDevice_K5E859D_Ex
constexpr UsbIdRange k97Ids[] = {
    {kVendor7e4b, 0x1052, 0x1052},
};
// 98 USBWBF_EnumDevice_ZQ405_Ex
constexpr UsbIdRange k98Ids[] = {
    {kVendor7e4b, 0x1024, 0x1024},
};
// 99 USBWBF_EnumDevice_Vein_Sarvek_Ex
constexpr UsbIdRange k99Ids[] = {
    {kVendor7e4b, 0x0f17, 0x0f17},
};
// 100 USBWBF_EnumDevice_ZQ447_Ex
constexpr UsbIdRange k100Ids[] = {
    {kVendor7e4b, 0x1051, 0x1051},
};
// 101 USBWBF_EnumDevice_ZQ5XX_Ex
constexpr UsbIdRange k101Ids[] = {
    {kVendor7e4b, 0x1053, 0x1053},
};
// 104 USBWBF_EnumDevice_MOCH_Fido_7kew_Ex
constexpr UsbIdRange k104Ids[] = {
    {kVendor7e4b, 0x1013, 0x1013},
};
// 105 USBWBF_EnumDevice_SKFKey_Ex
constexpr UsbIdRange k105Ids[] = {
    {kVendor7e4b, 0x100b, 0x100b},
};
// 106 USBWBF_EnumDevice_Common80_Ex
constexpr UsbIdRange k106Ids[] = {
    {kVendor7e4b, 0x1055, 0x1055},
    {kVendor7e4b, 0x1056, 0x1056},
    {kVendor7e4b, 0x105a, 0x105a},
    {kVendor7e4b, 0x8001, 0x8001},
    {kVendor7e4b, 0x8020, 0x802f},
};
// 109 USBWBF_EnumDevice_ZQ438B_Ex
constexpr UsbIdRange k109Ids[] = {
    {kVendor7e4b, 0x1058, 0x1058},
};
// 110 USBWBF_EnumDevice_ZQ416_Ex
constexpr UsbIdRange k110Ids[] = {
    {kVendor7e4b, 0x1023, 0x1023},
};
// 113 USBWBF_EnumDevice_V291_Ex
constexpr UsbIdRange k113Ids[] = {
    {kVendor7e4b, 0x1059, 0x1059},
    {kVendor7e4b, 0x100e, 0x100e},
};
// 115 USBWBF_EnumDevice_WirelessKey_Ex
constexpr UsbIdRange k115Ids[] = {
    {kVendor7e4b, 0x100d, 0x100d},
};
// 116 USBWBF_EnumDevice_Common96_Ex
constexpr UsbIdRange k116Ids[] = {
    {kVendor7e4b, 0x8050, 0x805f},
};
// 117 USBWBF_EnumDevice_Common160_Ex
constexpr UsbIdRange k117Ids[] = {
    {0x9c6d, 0x7081, 0x7081},
};
// 118 USBWBF_EnumDevice_DownloadTool_Ex
constexpr UsbIdRange k118Ids[] = {
    {kVendor7e4b, 0x9999, 0x9999},
};

// Ties each device type to its id array. Lookup compares devType, so neither the order of the rows
// nor the gaps in the numbers matter, but a type listed twice would have its second row ignored.
// std::size takes the count from the array itself, so adding an id above needs no change here. The
// number and the two array names in a row are matched by hand: a mix-up such as 85 with k86Ids
// compiles and makes type 85 accept product 1009 instead of 1007. No vendor:product pair occurs in
// two rows, so a device fits at most one type of this table; new ids should keep that.
constexpr UsbMatchRow kRows[] = {
    {30, k30Ids, std::size(k30Ids)},
    {47, k47Ids, std::size(k47Ids)},
    {48, k48Ids, std::size(k48Ids)},
    {54, k54Ids, std::size(k54Ids)},
    {55, k55Ids, std::size(k55Ids)},
    {58, k58Ids, std::size(k58Ids)},
    {64, k64Ids, std::size(k64Ids)},
    {65, k65Ids, std::size(k65Ids)},
    {66, k66Ids, std::size(k66Ids)},
    {67, k67Ids, std::size(k67Ids)},
    {68, k68Ids, std::size(k68Ids)},
    {69, k69Ids, std::size(k69Ids)},
    {70, k70Ids, std::size(k70Ids)},
    {71, k71Ids, std::size(k71Ids)},
    {72, k72Ids, std::size(k72Ids)},
    {73, k73Ids, std::size(k73Ids)},
    {74, k74Ids, std::size(k74Ids)},
    {75, k75Ids, std::size(k75Ids)},
    {76, k76Ids, std::size(k76Ids)},
    {77, k77Ids, std::size(k77Ids)},
    {78, k78Ids, std::size(k78Ids)},
    {79, k79Ids, std::size(k79Ids)},
    {82, k82Ids, std::size(k82Ids)},
    {84, k84Ids, std::size(k84Ids)},
    {85, k85Ids, std::size(k85Ids)},
    {86, k86Ids, std::size(k86Ids)},
    {87, k87Ids, std::size(k87Ids)},
    {89, k89Ids, std::size(k89Ids)},
    {92, k92Ids, std::size(k92Ids)},
    {93, k93Ids, std::size(k93Ids)},
    {94, k94Ids, std::size(k94Ids)},
    {95, k95Ids, std::size(k95Ids)},
    {97, k97Ids, std::size(k97Ids)},
    {98, k98Ids, std::size(k98Ids)},
    {99, k99Ids, std::size(k99Ids)},
    {100, k100Ids, std::size(k100Ids)},
    {101, k101Ids, std::size(k101Ids)},
    {104, k104Ids, std::size(k104Ids)},
    {105, k105Ids, std::size(k105Ids)},
    {106, k106Ids, std::size(k106Ids)},
    {109, k109Ids, std::size(k109Ids)},
    {110, k110Ids, std::size(k110Ids)},
    {113, k113Ids, std::size(k113Ids)},
    {115, k115Ids, std::size(k115Ids)},
    {116, k116Ids, std::size(k116Ids)},
    {117, k117Ids, std::size(k117Ids)},
    {118, k118Ids, std::size(k118Ids)},
};

}  // namespace

// Gives other source files read access to the table, which the unnamed namespace otherwise keeps
// local. The span takes its length from the array and copies no rows. As kRows and the id arrays
// have static storage, a row pointer found through the span stays valid after the span itself is
// gone. For example, looking up type 106 yields its row, and 7e4b:8025 then fails the four
// single-product entries and is accepted by the fifth, 8020 to 802f; 7e4b:8030 lies past the end
// of that range and is refused.
std::span<const UsbMatchRow> USBWBF_MatchRows() { return kRows; }
