#include "APIs/SKFAPI/SKFAPI_SKFSerial.h"

#include "Protocols/ProtocalParam_SerialFPModule.h"

uint32_t SKFAPI_SKFSerial::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                    CmdSet* reply) {
    ProtocalParam_SerialFPModule param;
    return m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, request, reply);
}
