// The device catalogue: 128 slots tying a transport device type to the
// function list of its transport. The built-in rows fill the first slots;
// slots 32..127 may be changed by the user-device-type operations.
#pragma once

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

// Device type per slot, 0 = free.
extern uint32_t g_DevTypeList[kDeviceIoSlotCount];
// Function list per slot, null = none.
extern const DevFuncList* g_DevFuncLists[kDeviceIoSlotCount];
