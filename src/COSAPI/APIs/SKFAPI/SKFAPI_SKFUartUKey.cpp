#include "APIs/SKFAPI/SKFAPI_SKFUartUKey.h"

#include "Protocols/CmdSet_UartUKeyEx.h"
#include "Protocols/ProtocalParam_WBFKey.h"

uint32_t SKFAPI_SKFUartUKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                      CmdSet* reply) {
    ProtocalParam_WBFKey param;
    return m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, request, reply);
}

std::unique_ptr<SKFAPI_KeyBase::ApduSets> SKFAPI_SKFUartUKey::newApduSets() const {
    return std::make_unique<ApduSetsOf<CmdSet_UartUKeyEx>>();
}
