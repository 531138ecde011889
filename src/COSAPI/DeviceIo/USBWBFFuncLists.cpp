// Function lists of the vendor-class USB transport rows: the transport's
// common Connect, DisConnect, SendCmd and Reset and the row's own enumerator.
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/USBWBF.h"

// Pairs one row's enumerator with the four calls shared by the whole transport. The braces fill
// DevFuncList by position, so the order here has to follow the order of its members. The 47
// enumerators are declared by one macro with the same signature, so passing the wrong one still
// compiles and would give a row another row's device ids. The initializer carries no device type
// either: the number stands only in the trailing comment of each list.
#define USBWBF_FUNCS(enumerator) {enumerator, USBWBF_Connect_Ex, USBWBF_DisConnect_Ex, USBWBF_SendCmd_Ex, USBWBF_Reset_Ex}

// A const at namespace scope has internal linkage unless an earlier declaration makes it extern,
// so other source files can link to these lists only when such a declaration is seen before the
// definitions.
const DevFuncList g_USBWBF_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Ex);  // type 30
// One list serves several products: the match data of type 47 holds seven ids, 0f08 and 0f3a to
// 0f3f. Another id for an existing type goes into the match table and needs no new list here.
const DevFuncList g_USBWBF_MOH_QMR_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOH_QMR_Ex);  // type 47
const DevFuncList g_USBWBF_MOCH_QMR_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_QMR_Ex);  // type 48
const DevFuncList g_USBWBF_MOS_Obrant_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOS_Obrant_Ex);  // type 54
const DevFuncList g_USBWBF_MOH_H656_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOH_H656_Ex);  // type 55
const DevFuncList g_USBWBF_MOH_7KEW_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOH_7KEW_Ex);  // type 58
const DevFuncList g_USBWBF_Vatri_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Vatri_Ex);  // type 64
const DevFuncList g_USBWBF_MOS_H645_OC263_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOS_H645_OC263_Ex);  // type 65
const DevFuncList g_USBWBF_MOS_H645_W5_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOS_H645_W5_Ex);  // type 66
const DevFuncList g_USBWBF_DUKO_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_DUKO_Ex);  // type 67
const DevFuncList g_USBWBF_MOCH_5KUL_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_5KUL_Ex);  // type 68
const DevFuncList g_USBWBF_MOCH_859_7KEW_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_859_7KEW_Ex);  // type 69
const DevFuncList g_USBWBF_MOCH_859_ZQ_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_859_ZQ_Ex);  // type 70
const DevFuncList g_USBWBF_MOCH_UDREMO_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_UDREMO_Ex);  // type 71
const DevFuncList g_USBWBF_MOCH_QMR_8R51_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_QMR_8R51_Ex);  // type 72
const DevFuncList g_USBWBF_MOCH_H529_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_H529_Ex);  // type 73
const DevFuncList g_USBWBF_MOS_GUMOL_ZEB41_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOS_GUMOL_ZEB41_Ex);  // type 74
const DevFuncList g_USBWBF_MOS_GUMOL_W5_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOS_GUMOL_W5_Ex);  // type 75
const DevFuncList g_USBWBF_DUKO_Loader_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_DUKO_Loader_Ex);  // type 76
const DevFuncList g_USBWBF_MOCH_QW57_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_QW57_Ex);  // type 77
const DevFuncList g_USBWBF_DUKO96_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_DUKO96_Ex);  // type 78
const DevFuncList g_USBWBF_Mirrock_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Mirrock_Ex);  // type 79
// Type numbers have gaps (79 is followed by 82, then 84), so a list's position here can't be used
// to work out its type.
const DevFuncList g_USBWBF_Quidar_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Quidar_Ex);  // type 82
const DevFuncList g_USBWBF_Bernisk_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Bernisk_Ex);  // type 84
const DevFuncList g_USBWBF_MOCH_ZQ362_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_ZQ362_Ex);  // type 85
const DevFuncList g_USBWBF_MOCH_ZQ384_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_ZQ384_Ex);  // type 86
const DevFuncList g_USBWBF_ZQ390_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_ZQ390_Ex);  // type 87
const DevFuncList g_USBWBF_MOCH_ZQ379_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_ZQ379_Ex);  // type 89
const DevFuncList g_USBWBF_MOCH_Keyboard_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_Keyboard_Ex);  // type 92
const DevFuncList g_USBWBF_Mock_SPI_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Mock_SPI_Ex);  // type 93
const DevFuncList g_USBWBF_ZQ438_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_ZQ438_Ex);  // type 94
// The match data of type 95 is 1c7a:1000 and 1c7a:1002. Types 68 and 71 use the same product
// numbers under vendor 7e4b, so only the vendor id tells these devices apart.
const DevFuncList g_USBWBF_DizaBootloader_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_DizaBootloader_Ex);  // type 95
const DevFuncList g_USBWBF_K5E859D_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_K5E859D_Ex);  // type 97
const DevFuncList g_USBWBF_ZQ405_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_ZQ405_Ex);  // type 98
const DevFuncList g_USBWBF_Vein_Sarvek_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Vein_Sarvek_Ex);  // type 99
const DevFuncList g_USBWBF_ZQ447_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_ZQ447_Ex);  // type 100
const DevFuncList g_USBWBF_ZQ5XX_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_ZQ5XX_Ex);  // type 101
const DevFuncList g_USBWBF_MOCH_Fido_7kew_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_MOCH_Fido_7kew_Ex);  // type 104
const DevFuncList g_USBWBF_SKFKey_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_SKFKey_Ex);  // type 105
// The match data of type 106 mixes single products with the block 8020 to 802f, so sixteen
// consecutive product ids lead to this one list.
const DevFuncList g_USBWBF_Common80_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Common80_Ex);  // type 106
const DevFuncList g_USBWBF_ZQ438B_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_ZQ438B_Ex);  // type 109
const DevFuncList g_USBWBF_ZQ416_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_ZQ416_Ex);  // type 110
const DevFuncList g_USBWBF_V291_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_V291_Ex);  // type 113
const DevFuncList g_USBWBF_WirelessKey_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_WirelessKey_Ex);  // type 115
const DevFuncList g_USBWBF_Common96_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Common96_Ex);  // type 116
// Type 117 matches 9c6d:7081, outside the vendor id that most rows share.
const DevFuncList g_USBWBF_Common160_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_Common160_Ex);  // type 117
const DevFuncList g_USBWBF_DownloadTool_FuncList = USBWBF_FUNCS(USBWBF_EnumDevice_DownloadTool_Ex);  // type 118
