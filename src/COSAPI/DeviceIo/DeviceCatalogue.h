// The device catalogue: 128 slots tying a transport device type to the
// function list of its transport. The built-in rows fill the first slots;
// slots 32..127 may be changed by the user-device-type operations.
#pragma once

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

// Device type per slot, 0 = free. The dispatch reads the slots without a
// lock while the user-device-type operations may change them, hence atomics.
extern std::atomic<uint32_t> g_DevTypeList[kDeviceIoSlotCount];
// Function list per slot, null = none. A list a slot drops is never freed.
extern std::atomic<const DevFuncList*> g_DevFuncLists[kDeviceIoSlotCount];
