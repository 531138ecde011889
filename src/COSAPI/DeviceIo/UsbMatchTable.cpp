/*
 * Looks up a device type's row by linear scan, then tests a device's ids against that row's
 * ranges; the first hit wins.
 */
#include "DeviceIo/UsbMatchTable.h"

const UsbMatchRow* UsbMatch_FindRow(std::span<const UsbMatchRow> rows, uint32_t devType) {
    for (const UsbMatchRow& row : rows) {
        if (row.devType == devType) return &row;
    }
    return nullptr;
}

bool UsbMatch_Accepts(const UsbMatchRow& row, uint16_t vendor, uint16_t product) {
    for (size_t i = 0; i < row.idCount; ++i) {
        const UsbIdRange& range = row.ids[i];
        // Both ends count: 8020 to 802f accepts 802f but not 8030.
        if (range.vendor == vendor && product >= range.productFirst && product <= range.productLast) return true;
    }
    return false;
}
