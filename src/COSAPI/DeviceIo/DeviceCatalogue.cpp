#include "DeviceIo/DeviceCatalogue.h"

#define DEVICEIO_ROW_TYPE(type, list, transport) type,
#define DEVICEIO_ROW_LIST(type, list, transport) &list,

std::atomic<uint32_t> g_DevTypeList[kDeviceIoSlotCount] = {DEVICEIO_CATALOGUE_ROWS(DEVICEIO_ROW_TYPE)};
std::atomic<const DevFuncList*> g_DevFuncLists[kDeviceIoSlotCount] = {DEVICEIO_CATALOGUE_ROWS(DEVICEIO_ROW_LIST)};

#undef DEVICEIO_ROW_TYPE
#undef DEVICEIO_ROW_LIST

#define DEVICEIO_COUNT_ROW(type, list, transport) +1
static_assert(0 DEVICEIO_CATALOGUE_ROWS(DEVICEIO_COUNT_ROW) == kDeviceIoBuiltinRowCount);
#undef DEVICEIO_COUNT_ROW
