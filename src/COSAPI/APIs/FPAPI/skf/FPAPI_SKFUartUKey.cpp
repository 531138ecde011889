/*
 * Same exchange as on the USB keys, but with the UART command set, whose type decides the framing.
 */
#include "APIs/FPAPI/skf/FPAPI_SKFUartUKey.h"

#include "Protocols/ProtocalParam_WBFKey.h"

uint32_t FPAPI_SKFUartUKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UartUKeyEx& request,
                                     CmdSet_UartUKeyEx& reply) {
    ProtocalParam_WBFKey param;
    return m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
}
