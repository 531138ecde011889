#include "APIs/SKFAPI/SKFAPI_6375Dramek.h"

#include "Protocols/ProtocalParam_6375Dramek.h"

uint32_t SKFAPI_6375Dramek::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                     CmdSet* reply) {
    ProtocalParam_6375Dramek param;
    const uint32_t rc = param.drawTag();
    if (rc != OK) return rc;
    return m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, request, reply);
}
