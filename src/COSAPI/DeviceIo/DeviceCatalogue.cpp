/*
 * Builds the device catalogue entirely at compile time, so the slots are usable before any dynamic
 * initialisation runs. Each row yields two records, and the slots point at the ones with a list.
 */
#include "DeviceIo/DeviceCatalogue.h"

#include <iterator>
#include <utility>

namespace {

// Each built-in row as two constant records: with its list, and the same
// type without one.
#define DEVICEIO_ROW_RECORDS(type, list, transport)                  \
    constinit const DeviceSlot list##_Unlisted{type, nullptr, nullptr}; \
    constinit const DeviceSlot list##_Slot{type, &list, &list##_Unlisted};
DEVICEIO_CATALOGUE_ROWS(DEVICEIO_ROW_RECORDS)
#undef DEVICEIO_ROW_RECORDS

#define DEVICEIO_ROW_SLOT(type, list, transport) &list##_Slot,
constexpr const DeviceSlot* kBuiltinSlots[] = {DEVICEIO_CATALOGUE_ROWS(DEVICEIO_ROW_SLOT)};
#undef DEVICEIO_ROW_SLOT
static_assert(std::size(kBuiltinSlots) == kDeviceIoBuiltinRowCount);

template <size_t... Slot>
constexpr std::array<std::atomic<const DeviceSlot*>, sizeof...(Slot)> initialSlots(std::index_sequence<Slot...>) {
    // Rows fill the slots in table order, not by type: slot 0 holds type 13. With 107 rows, slots
    // from 107 on share the free record.
    return {(Slot < std::size(kBuiltinSlots) ? kBuiltinSlots[Slot] : &kFreeDeviceSlot)...};
}

}  // namespace

constinit const DeviceSlot kFreeDeviceSlot{0, nullptr, nullptr};

constinit std::array<std::atomic<const DeviceSlot*>, kDeviceIoSlotCount> g_DevSlots =
    initialSlots(std::make_index_sequence<kDeviceIoSlotCount>{});
