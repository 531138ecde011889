// Match data of the catalogue rows served over libusb: per row (keyed by
// device type) the USB vendor:product ids its enumerator accepts. Each
// transport's enumerator reads its own table; ranges are inclusive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct UsbIdRange {
    uint16_t vendor;
    uint16_t productFirst;
    uint16_t productLast;
};

struct UsbMatchRow {
    uint32_t devType;
    const UsbIdRange* ids;
    size_t idCount;
};

// The vendor id of most of the library's own devices.
constexpr uint16_t kVendor7e4b = 0x7e4b;
// Product id of the J4 model, shared by the J4 key (type 12) and the
// multi-card reader built on it (type 26).
constexpr uint16_t kJ4ProductId = 0x0a01;

std::span<const UsbMatchRow> USBWBF_MatchRows();
std::span<const UsbMatchRow> Hid_MatchRows();
std::span<const UsbMatchRow> CCID_MatchRows();
std::span<const UsbMatchRow> MassStorageLibusb_MatchRows();

// The row of devType in rows, or null.
const UsbMatchRow* UsbMatch_FindRow(std::span<const UsbMatchRow> rows, uint32_t devType);
// Whether the row accepts the device's vendor and product id.
bool UsbMatch_Accepts(const UsbMatchRow& row, uint16_t vendor, uint16_t product);
