// The device catalogue: 128 slots tying a transport device type to the
// function list of its transport. The built-in rows fill the first slots;
// slots 32..127 may be changed by the user-device-type operations.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "DeviceIo/DeviceCatalogueRows.h"
#include "DeviceIo/DeviceIo.h"

constexpr size_t kDeviceIoBuiltinRowCount = 107;

// One constant function list per built-in row. Each transport defines its
// own lists in its <Transport>FuncLists.cpp.
#define DEVICEIO_DECLARE_FUNCLIST(type, list, transport) extern const DevFuncList list;
DEVICEIO_CATALOGUE_ROWS(DEVICEIO_DECLARE_FUNCLIST)
#undef DEVICEIO_DECLARE_FUNCLIST

// What one slot holds: its device type (0 = free) and its function list
// (null = none), read together through one pointer. A record never changes
// once published and is never freed: a reader may still hold one its slot
// has dropped.
struct DeviceSlot {
    uint32_t devType;
    const DevFuncList* list;
    // The same type without list, which an Add that runs out of memory
    // leaves in the slot; null for a record that has no list already.
    const DeviceSlot* unlisted;
};

// The record of every free slot.
extern const DeviceSlot kFreeDeviceSlot;

// The slot's record. The dispatch reads a slot with one load, without a
// lock, while the user-device-type operations publish a new record in one
// store.
extern std::array<std::atomic<const DeviceSlot*>, kDeviceIoSlotCount> g_DevSlots;

// The record without list that replaces this one, as a constant or a kept
// record: taking it allocates nothing.
inline const DeviceSlot* unlistedSlot(const DeviceSlot* slot) {
    return slot->unlisted != nullptr ? slot->unlisted : slot;
}
