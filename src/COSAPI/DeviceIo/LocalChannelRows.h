// Catalogue rows of the devices whose transports are not built in: the
// SAFE-frame key (114) and the CCore TF card (40) over the message channel,
// the CCore block disk (41) over its block node. They join the user slots
// through DeviceIo_AddUserDeviceType the first time a device is connected.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceIo.h"

constexpr uint32_t kDevTypeSafeFrameKey = 114;
constexpr uint32_t kDevTypeCCoreTF = 40;
constexpr uint32_t kDevTypeCCoreBlockDisk = 41;

extern const DevFuncList g_MessageChannel_FuncList;
extern const DevFuncList g_BlockNode_FuncList;

extern "C" {

// Adds the three rows once per process; later calls return the first
// result. 0, or the code of the add that failed.
uint32_t DeviceIo_AddLocalChannelRows(void);

}  // extern "C"
