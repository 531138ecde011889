// Function lists of the CCID reader transport rows: the transport's common
// Connect, DisConnect, SendCmd and Reset, each row with its enumerator.
#include "DeviceIo/Ccid.h"
#include "DeviceIo/DeviceCatalogue.h"

const DevFuncList g_CCID_FuncList = {CCID_EnumDevice_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex, CCID_SendCmd_Ex,
                                     CCID_Reset_Ex};  // type 13
const DevFuncList g_CCID_THMLoader_FuncList = {CCID_EnumDevice_THMLoader_Ex, CCID_Connect_Ex, CCID_DisConnect_Ex,
                                               CCID_SendCmd_Ex, CCID_Reset_Ex};  // type 52
