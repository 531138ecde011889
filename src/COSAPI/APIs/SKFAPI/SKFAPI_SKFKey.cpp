#include "APIs/SKFAPI/SKFAPI_SKFKey.h"

#include "Protocols/ProtocalParam_HIDSKFKey.h"

uint32_t SKFAPI_SKFKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                 CmdSet* reply) {
    ProtocalParam_HIDSKFKey param;
    return m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, request, reply);
}
