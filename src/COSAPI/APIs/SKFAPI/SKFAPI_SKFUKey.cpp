#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"

#include "Protocols/ProtocalParam_WBFKey.h"

uint32_t SKFAPI_SKFUKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                  CmdSet* reply) {
    ProtocalParam_WBFKey param;
    return m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, request, reply);
}
