// Function lists of the serial transport rows.
// Every entry stays null until the transport is built (the dispatcher then
// answers DEV_FUNC_INVALID and enumeration passes the row over). The
// transport fills each row here with
//   {SerialComm_EnumDevice_Ex, SerialComm_Connect_Ex, SerialComm_DisConnect_Ex, SerialComm_SendCmd_Ex, SerialComm_Reset_Ex}
// and its enumerator matches by the port filter of SerialPortFilter.h.
#include "DeviceIo/DeviceCatalogue.h"

const DevFuncList g_SerailComm_FuncList = {};  // type 20
