// Function lists of the SCSI pass-through disk transport rows.
// Every entry stays null until the transport is built (the dispatcher then
// answers DEV_FUNC_INVALID and enumeration passes the row over). The
// transport fills each row here with
//   {MassStorage_EnumDevice_<Name>_Ex, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex, MassStorage_SendCmd_Ex, MassStorage_Reset_Ex}
// and its enumerator matches by the vendor strings of MassStorageScsi_VendorRows().
#include "DeviceIo/DeviceCatalogue.h"

const DevFuncList g_MassStorage_FuncList = {};  // type 16
const DevFuncList g_MassDulk3639_FuncList = {};  // type 17
const DevFuncList g_MassDulk3861_FuncList = {};  // type 18
const DevFuncList g_MassDulk261_FuncList = {};  // type 19
const DevFuncList g_MassQOLNDisk_FuncList = {};  // type 23
const DevFuncList g_MassBolmiDisk1_FuncList = {};  // type 27
const DevFuncList g_MassBolmiDisk2_FuncList = {};  // type 32
const DevFuncList g_MassBolmiDisk3_FuncList = {};  // type 33
const DevFuncList g_MassFPDisk_TestCOS_FuncList = {};  // type 31
const DevFuncList g_MassTFCard_FuncList = {};  // type 38
