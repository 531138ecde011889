// USB vendor:product ids of the CCID reader rows (interface class 0x0b).
#include "DeviceIo/UsbMatchTable.h"

#include <iterator>

namespace {

// 13 CCID_EnumDevice_Ex
constexpr UsbIdRange k13Ids[] = {
    {0x1122, 0x0010, 0x0010},
    {0x04e6, 0x5720, 0x5720},
    {0x23a4, 0x020b, 0x020b},
};
// 52 CCID_EnumDevice_THMLoader_Ex
constexpr UsbIdRange k52Ids[] = {
    {0x0925, 0x9026, 0x9026},
};

constexpr UsbMatchRow kRows[] = {
    {13, k13Ids, std::size(k13Ids)},
    {52, k52Ids, std::size(k52Ids)},
};

}  // namespace

std::span<const UsbMatchRow> CCID_MatchRows() { return kRows; }
