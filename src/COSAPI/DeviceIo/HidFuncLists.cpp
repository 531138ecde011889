// Function lists of the HID transport rows: the transport's common Connect,
// DisConnect and Reset, the row's own enumerator and its SendCmd entry.
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/Hid.h"

// The initializer is positional: enumerator, connect, disconnect, send, reset. The enumerators
// share one signature and so do the send entries, so the compiler accepts a list that names
// another row's function. Check both arguments against the row's line in HID_ROWS when adding or
// changing a list.
#define HID_FUNCS(enumerator, sendCmd) {enumerator, Hid_Connect_Ex, Hid_DisConnect_Ex, sendCmd, Hid_Reset_Ex}

// A const object at namespace scope has internal linkage unless an earlier declaration makes it
// extern, so a list that other source files use needs its extern declaration visible above this
// point. Types 5 to 10, 12, 25 and 26 put the common Hid_SendCmd_Ex straight into the send slot.
const DevFuncList g_Hid_EWallet_Enterprise_FuncList = HID_FUNCS(Hid_EnumDevice_EWallet_Enterprise_Ex, Hid_SendCmd_Ex);  // type 5
const DevFuncList g_Hid_EWallet_Solo_FuncList = HID_FUNCS(Hid_EnumDevice_EWallet_Solo_Ex, Hid_SendCmd_Ex);  // type 6
const DevFuncList g_Hid_EWallet_Admin_FuncList = HID_FUNCS(Hid_EnumDevice_EWallet_Admin_Ex, Hid_SendCmd_Ex);  // type 7
const DevFuncList g_Hid_EWallet_Bio_FuncList = HID_FUNCS(Hid_EnumDevice_EWallet_Bio_Ex, Hid_SendCmd_Ex);  // type 8
const DevFuncList g_Hid_CommonKey_FuncList = HID_FUNCS(Hid_EnumDevice_CommonKey_Ex, Hid_SendCmd_Ex);  // type 9
const DevFuncList g_Hid_FPKey_FuncList = HID_FUNCS(Hid_EnumDevice_FPKey_Ex, Hid_SendCmd_Ex);  // type 10
// The first list with a named send entry. That entry forwards its arguments unchanged to
// Hid_SendCmd_Ex, so behaviour on the wire is the same as for the rows above; what differs is the
// function's address and symbol.
const DevFuncList g_Hid_Kolbrin_FuncList = HID_FUNCS(Hid_EnumDevice_Kolbrin_Ex, Hid_SendCmd_Kolbrin_Ex);  // type 11
const DevFuncList g_Hid_J4_FuncList = HID_FUNCS(Hid_EnumDevice_J4_Ex, Hid_SendCmd_Ex);  // type 12
const DevFuncList g_Hid_SKFKey_FuncList = HID_FUNCS(Hid_EnumDevice_SKFKey_Ex, Hid_SendCmd_SKF_Ex);  // type 21
const DevFuncList g_Hid_FPModuleKey_FuncList = HID_FUNCS(Hid_EnumDevice_FPModuleKey_Ex, Hid_SendCmd_FPModuleKey_Ex);  // type 22
const DevFuncList g_Hid_EWallet_Zelq_FuncList = HID_FUNCS(Hid_EnumDevice_EWallet_Zelq_Ex, Hid_SendCmd_Ex);  // type 25
// The match table gives this type the same product id as type 12, so one attached device is listed
// by both enumerators. The two lists are equal apart from the enumerator, and a path from either
// opens the same interface.
const DevFuncList g_Hid_MultiCard_Reader_FuncList = HID_FUNCS(Hid_EnumDevice_MultiCard_Reader_Ex, Hid_SendCmd_Ex);  // type 26
const DevFuncList g_Hid_FPModule_FuncList = HID_FUNCS(Hid_EnumDevice_FPModule_Ex, Hid_SendCmd_FPModule_Ex);  // type 29
const DevFuncList g_Hid_Tindra5_FuncList = HID_FUNCS(Hid_EnumDevice_Tindra5_Ex, Hid_SendCmd_Tindra5_Ex);  // type 35
const DevFuncList g_Hid_Tindra5Loader_FuncList = HID_FUNCS(Hid_EnumDevice_Tindra5Loader_Ex, Hid_SendCmd_Tindra5Loader_Ex);  // type 36
const DevFuncList g_Hid_WBFLoader_FuncList = HID_FUNCS(Hid_EnumDevice_WBFLoader_Ex, Hid_SendCmd_WBFLoader_Ex);  // type 37
const DevFuncList g_Hid_Tindra5_QMR_FuncList = HID_FUNCS(Hid_EnumDevice_Tindra5_QMR_Ex, Hid_SendCmd_Tindra5_QMR_Ex);  // type 42
const DevFuncList g_Hid_Tindra5_TEMRAK_FuncList = HID_FUNCS(Hid_EnumDevice_Tindra5_TEMRAK_Ex, Hid_SendCmd_Tindra5_TEMRAK_Ex);  // type 44
const DevFuncList g_Hid_Legacy_GMKey_FuncList = HID_FUNCS(Hid_EnumDevice_Legacy_GMKey_Ex, Hid_SendCmd_Legacy_GMKey_Ex);  // type 45
// Product id 0x0f22 belongs to this type and to type 90, so such a device shows up under both. The
// type is chosen by whichever list the caller enumerates with; Hid_Connect_Ex receives just the
// path and does not check the type again.
const DevFuncList g_Hid_Obrant_FuncList = HID_FUNCS(Hid_EnumDevice_Obrant_Ex, Hid_SendCmd_Obrant_Ex);  // type 46
const DevFuncList g_Hid_MOCH_QMR_FuncList = HID_FUNCS(Hid_EnumDevice_MOCH_QMR_Ex, Hid_SendCmd_MOCH_QMR_Ex);  // type 49
const DevFuncList g_Hid_HD_Obrant_FuncList = HID_FUNCS(Hid_EnumDevice_HD_Obrant_Ex, Hid_SendCmd_HD_Obrant_Ex);  // type 53
const DevFuncList g_Hid_MOCHLoader_FuncList = HID_FUNCS(Hid_EnumDevice_MOCHLoader_Ex, Hid_SendCmd_MOCHLoader_Ex);  // type 56
const DevFuncList g_Hid_Vein_Sarvek_FuncList = HID_FUNCS(Hid_EnumDevice_Vein_Sarvek_Ex, Hid_SendCmd_Vein_Sarvek_Ex);  // type 57
const DevFuncList g_Hid_MOCLoader_FuncList = HID_FUNCS(Hid_EnumDevice_MOCLoader_Ex, Hid_SendCmd_MOCLoader_Ex);  // type 59
const DevFuncList g_Hid_H418_FuncList = HID_FUNCS(Hid_EnumDevice_H418_Ex, Hid_SendCmd_H418_Ex);  // type 61
const DevFuncList g_Hid_H418Loader_FuncList = HID_FUNCS(Hid_EnumDevice_H418Loader_Ex, Hid_SendCmd_H418Loader_Ex);  // type 62
const DevFuncList g_Hid_Vatri_FuncList = HID_FUNCS(Hid_EnumDevice_Vatri_Ex, Hid_SendCmd_Vatri_Ex);  // type 63
const DevFuncList g_Hid_Harnexo_FuncList = HID_FUNCS(Hid_EnumDevice_Harnexo_Ex, Hid_SendCmd_Harnexo_Ex);  // type 80
const DevFuncList g_Hid_KTE859_FuncList = HID_FUNCS(Hid_EnumDevice_KTE859_Ex, Hid_SendCmd_KTE859_Ex);  // type 81
const DevFuncList g_Hid_QuidarLoader_FuncList = HID_FUNCS(Hid_EnumDevice_QuidarLoader_Ex, Hid_SendCmd_QuidarLoader_Ex);  // type 83
const DevFuncList g_Hid_ZQ379Loader_FuncList = HID_FUNCS(Hid_EnumDevice_ZQ379Loader_Ex, Hid_SendCmd_ZQ379Loader_Ex);  // type 90
const DevFuncList g_Hid_ZQ379_FuncList = HID_FUNCS(Hid_EnumDevice_ZQ379_Ex, Hid_SendCmd_ZQ379_Ex);  // type 91
const DevFuncList g_Hid_ZQ416Loader_FuncList = HID_FUNCS(Hid_EnumDevice_ZQ416Loader_Ex, Hid_SendCmd_ZQ416Loader_Ex);  // type 96
const DevFuncList g_Hid_ZQ438Loader_FuncList = HID_FUNCS(Hid_EnumDevice_ZQ438Loader_Ex, Hid_SendCmd_ZQ438Loader_Ex);  // type 103
const DevFuncList g_Hid_RW817_FuncList = HID_FUNCS(Hid_EnumDevice_RW817_Ex, Hid_SendCmd_RW817_Ex);  // type 111
// A further row needs its line in HID_ROWS, its ids in the match table and a list here. A new
// named send entry must also go into HID_NAMED_SENDCMDS, or it is never declared or defined.
const DevFuncList g_Hid_RW817Loader_FuncList = HID_FUNCS(Hid_EnumDevice_RW817Loader_Ex, Hid_SendCmd_RW817Loader_Ex);  // type 112
