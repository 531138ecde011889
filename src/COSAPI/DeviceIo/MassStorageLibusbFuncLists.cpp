// Function lists of the USB bulk-only disk transport over libusb rows.
// Every entry stays null until the transport is built (the dispatcher then
// answers DEV_FUNC_INVALID and enumeration passes the row over). The
// transport fills each row here with
//   {MassStorage_EnumDevice_<Name>_Ex_Libusb, MassStorage_Connect_Ex_Libusb, MassStorage_DisConnect_Ex_Libusb, MassStorage_SendCmd_Ex_Libusb, MassStorage_Reset_Ex_Libusb}
// and its enumerator matches by the ids of MassStorageLibusb_MatchRows().
#include "DeviceIo/DeviceCatalogue.h"

const DevFuncList g_MassBlockDisk_FuncList = {};  // type 24
const DevFuncList g_MassFPDiskLoader_FuncList = {};  // type 28
const DevFuncList g_MassFenuxH407_FuncList = {};  // type 34
const DevFuncList g_MassSarvekDisk_FuncList = {};  // type 43
const DevFuncList g_MassTaxDisk_FuncList = {};  // type 50
const DevFuncList g_MassBlock2Disk_FuncList = {};  // type 107
const DevFuncList g_MassZQDisk_FuncList = {};  // type 108
