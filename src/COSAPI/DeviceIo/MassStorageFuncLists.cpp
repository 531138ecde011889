// Function lists of the SCSI pass-through disk transport rows: the
// transport's common Connect, DisConnect, SendCmd and Reset and the row's own
// enumerator, which matches by the vendor strings of
// MassStorageScsi_VendorRows().
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/MassStorage.h"

#define MASSSTORAGE_FUNCS(enumerator) \
    {enumerator, MassStorage_Connect_Ex, MassStorage_DisConnect_Ex, MassStorage_SendCmd_Ex, MassStorage_Reset_Ex}

const DevFuncList g_MassStorage_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_Ex);  // type 16
const DevFuncList g_MassDulk3639_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_3639_Ex);  // type 17
const DevFuncList g_MassDulk3861_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_3861_Ex);  // type 18
const DevFuncList g_MassDulk261_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_261_Ex);  // type 19
const DevFuncList g_MassQOLNDisk_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_QOLNDisk_Ex);  // type 23
const DevFuncList g_MassBolmiDisk1_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_BolmiDisk1_Ex);  // type 27
const DevFuncList g_MassBolmiDisk2_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_BolmiDisk2_Ex);  // type 32
const DevFuncList g_MassBolmiDisk3_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_BolmiDisk3_Ex);  // type 33
const DevFuncList g_MassFPDisk_TestCOS_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_FPDisk_TestCOS_Ex);  // type 31
const DevFuncList g_MassTFCard_FuncList = MASSSTORAGE_FUNCS(MassStorage_EnumDevice_TFCard_Ex);  // type 38
