// Function lists of the CCID reader transport rows.
// Every entry stays null until the transport is built (the dispatcher then
// answers DEV_FUNC_INVALID and enumeration passes the row over). The
// transport fills each row here with
//   {CCID_EnumDevice_Ex or CCID_EnumDevice_THMLoader_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex, CCID_SendCmd_Ex, CCID_Reset_Ex}
// and its enumerator matches by the ids of CCID_MatchRows().
#include "DeviceIo/DeviceCatalogue.h"

const DevFuncList g_CCID_FuncList = {};  // type 13
const DevFuncList g_CCID_THMLoader_FuncList = {};  // type 52
