// Function lists of the vendor-class USB transport rows.
// Every entry stays null until the transport is built (the dispatcher then
// answers DEV_FUNC_INVALID and enumeration passes the row over). The
// transport fills each row here with
//   {USBWBF_EnumDevice_<Name>_Ex, USBWBF_Connect_Ex, USBWBF_DisConnect_Ex, USBWBF_SendCmd_Ex, USBWBF_Reset_Ex}
// and its enumerator matches by the ids of USBWBF_MatchRows().
#include "DeviceIo/DeviceCatalogue.h"

const DevFuncList g_USBWBF_FuncList = {};  // type 30
const DevFuncList g_USBWBF_MOH_QMR_FuncList = {};  // type 47
const DevFuncList g_USBWBF_MOCH_QMR_FuncList = {};  // type 48
const DevFuncList g_USBWBF_MOS_Obrant_FuncList = {};  // type 54
const DevFuncList g_USBWBF_MOH_H656_FuncList = {};  // type 55
const DevFuncList g_USBWBF_MOH_7KEW_FuncList = {};  // type 58
const DevFuncList g_USBWBF_Vatri_FuncList = {};  // type 64
const DevFuncList g_USBWBF_MOS_H645_OC263_FuncList = {};  // type 65
const DevFuncList g_USBWBF_MOS_H645_W5_FuncList = {};  // type 66
const DevFuncList g_USBWBF_DUKO_FuncList = {};  // type 67
const DevFuncList g_USBWBF_MOCH_5KUL_FuncList = {};  // type 68
const DevFuncList g_USBWBF_MOCH_859_7KEW_FuncList = {};  // type 69
const DevFuncList g_USBWBF_MOCH_859_ZQ_FuncList = {};  // type 70
const DevFuncList g_USBWBF_MOCH_UDREMO_FuncList = {};  // type 71
const DevFuncList g_USBWBF_MOCH_QMR_8R51_FuncList = {};  // type 72
const DevFuncList g_USBWBF_MOCH_H529_FuncList = {};  // type 73
const DevFuncList g_USBWBF_MOS_GUMOL_ZEB41_FuncList = {};  // type 74
const DevFuncList g_USBWBF_MOS_GUMOL_W5_FuncList = {};  // type 75
const DevFuncList g_USBWBF_DUKO_Loader_FuncList = {};  // type 76
const DevFuncList g_USBWBF_MOCH_QW57_FuncList = {};  // type 77
const DevFuncList g_USBWBF_DUKO96_FuncList = {};  // type 78
const DevFuncList g_USBWBF_Mirrock_FuncList = {};  // type 79
const DevFuncList g_USBWBF_Quidar_FuncList = {};  // type 82
const DevFuncList g_USBWBF_Bernisk_FuncList = {};  // type 84
const DevFuncList g_USBWBF_MOCH_ZQ362_FuncList = {};  // type 85
const DevFuncList g_USBWBF_MOCH_ZQ384_FuncList = {};  // type 86
const DevFuncList g_USBWBF_ZQ390_FuncList = {};  // type 87
const DevFuncList g_USBWBF_MOCH_ZQ379_FuncList = {};  // type 89
const DevFuncList g_USBWBF_MOCH_Keyboard_FuncList = {};  // type 92
const DevFuncList g_USBWBF_Mock_SPI_FuncList = {};  // type 93
const DevFuncList g_USBWBF_ZQ438_FuncList = {};  // type 94
const DevFuncList g_USBWBF_DizaBootloader_FuncList = {};  // type 95
const DevFuncList g_USBWBF_K5E859D_FuncList = {};  // type 97
const DevFuncList g_USBWBF_ZQ405_FuncList = {};  // type 98
const DevFuncList g_USBWBF_Vein_Sarvek_FuncList = {};  // type 99
const DevFuncList g_USBWBF_ZQ447_FuncList = {};  // type 100
const DevFuncList g_USBWBF_ZQ5XX_FuncList = {};  // type 101
const DevFuncList g_USBWBF_MOCH_Fido_7kew_FuncList = {};  // type 104
const DevFuncList g_USBWBF_SKFKey_FuncList = {};  // type 105
const DevFuncList g_USBWBF_Common80_FuncList = {};  // type 106
const DevFuncList g_USBWBF_ZQ438B_FuncList = {};  // type 109
const DevFuncList g_USBWBF_ZQ416_FuncList = {};  // type 110
const DevFuncList g_USBWBF_V291_FuncList = {};  // type 113
const DevFuncList g_USBWBF_WirelessKey_FuncList = {};  // type 115
const DevFuncList g_USBWBF_Common96_FuncList = {};  // type 116
const DevFuncList g_USBWBF_Common160_FuncList = {};  // type 117
const DevFuncList g_USBWBF_DownloadTool_FuncList = {};  // type 118
