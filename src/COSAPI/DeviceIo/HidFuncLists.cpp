// Function lists of the HID transport rows.
// Every entry stays null until the transport is built (the dispatcher then
// answers DEV_FUNC_INVALID and enumeration passes the row over). The
// transport fills each row here with
//   {Hid_EnumDevice_<Name>_Ex, Hid_Connect_Ex, Hid_DisConnect_Ex, Hid_SendCmd_<Name>_Ex (Hid_SendCmd_Ex for types 5-10, 12, 25, 26; Hid_SendCmd_SKF_Ex for type 21), Hid_Reset_Ex}
// and its enumerator matches by the ids of Hid_MatchRows().
#include "DeviceIo/DeviceCatalogue.h"

const DevFuncList g_Hid_EWallet_Enterprise_FuncList = {};  // type 5
const DevFuncList g_Hid_EWallet_Solo_FuncList = {};  // type 6
const DevFuncList g_Hid_EWallet_Admin_FuncList = {};  // type 7
const DevFuncList g_Hid_EWallet_Bio_FuncList = {};  // type 8
const DevFuncList g_Hid_CommonKey_FuncList = {};  // type 9
const DevFuncList g_Hid_FPKey_FuncList = {};  // type 10
const DevFuncList g_Hid_Kolbrin_FuncList = {};  // type 11
const DevFuncList g_Hid_J4_FuncList = {};  // type 12
const DevFuncList g_Hid_SKFKey_FuncList = {};  // type 21
const DevFuncList g_Hid_FPModuleKey_FuncList = {};  // type 22
const DevFuncList g_Hid_EWallet_Zelq_FuncList = {};  // type 25
const DevFuncList g_Hid_MultiCard_Reader_FuncList = {};  // type 26
const DevFuncList g_Hid_FPModule_FuncList = {};  // type 29
const DevFuncList g_Hid_Tindra5_FuncList = {};  // type 35
const DevFuncList g_Hid_Tindra5Loader_FuncList = {};  // type 36
const DevFuncList g_Hid_WBFLoader_FuncList = {};  // type 37
const DevFuncList g_Hid_Tindra5_QMR_FuncList = {};  // type 42
const DevFuncList g_Hid_Tindra5_TEMRAK_FuncList = {};  // type 44
const DevFuncList g_Hid_Legacy_GMKey_FuncList = {};  // type 45
const DevFuncList g_Hid_Obrant_FuncList = {};  // type 46
const DevFuncList g_Hid_MOCH_QMR_FuncList = {};  // type 49
const DevFuncList g_Hid_HD_Obrant_FuncList = {};  // type 53
const DevFuncList g_Hid_MOCHLoader_FuncList = {};  // type 56
const DevFuncList g_Hid_Vein_Sarvek_FuncList = {};  // type 57
const DevFuncList g_Hid_MOCLoader_FuncList = {};  // type 59
const DevFuncList g_Hid_H418_FuncList = {};  // type 61
const DevFuncList g_Hid_H418Loader_FuncList = {};  // type 62
const DevFuncList g_Hid_Vatri_FuncList = {};  // type 63
const DevFuncList g_Hid_Harnexo_FuncList = {};  // type 80
const DevFuncList g_Hid_KTE859_FuncList = {};  // type 81
const DevFuncList g_Hid_QuidarLoader_FuncList = {};  // type 83
const DevFuncList g_Hid_ZQ379Loader_FuncList = {};  // type 90
const DevFuncList g_Hid_ZQ379_FuncList = {};  // type 91
const DevFuncList g_Hid_ZQ416Loader_FuncList = {};  // type 96
const DevFuncList g_Hid_ZQ438Loader_FuncList = {};  // type 103
const DevFuncList g_Hid_RW817_FuncList = {};  // type 111
const DevFuncList g_Hid_RW817Loader_FuncList = {};  // type 112
