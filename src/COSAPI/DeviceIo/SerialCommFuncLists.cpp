// Function list of the one serial transport row: every serial port of the
// system is listed under it (port filter in SerialPortFilter.h).
#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/SerialComm.h"

const DevFuncList g_SerailComm_FuncList = {SerialComm_EnumDevice_Ex, SerialComm_Connect_Ex, SerialComm_DisConnect_Ex,
                                           SerialComm_SendCmd_Ex, SerialComm_Reset_Ex};  // type 20
