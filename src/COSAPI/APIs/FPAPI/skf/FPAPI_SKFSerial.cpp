/*
 * Carries a fingerprint APDU from the shared key logic over the serial exchange object and hands
 * that object's return code back unchanged.
 */
#include "APIs/FPAPI/skf/FPAPI_SKFSerial.h"

#include "Protocols/ProtocalParam_SerialFPModule.h"

uint32_t FPAPI_SKFSerial::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                                   CmdSet_UKeyEx& reply) {
    ProtocalParam_SerialFPModule param;
    return m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request,
                                  &reply);
}
