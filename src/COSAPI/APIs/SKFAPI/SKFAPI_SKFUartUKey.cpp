/*
 * Sends through the same USB binding as SKFAPI_SKFUKey; the difference lies in newApduSets, which
 * supplies command sets built on CmdSet_UartUKeyEx.
 */
#include "APIs/SKFAPI/SKFAPI_SKFUartUKey.h"

#include "APIs/SKFAPI/SkfBinding.h"
#include "Protocols/CmdSet_UartUKeyEx.h"

uint32_t SKFAPI_SKFUartUKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                      CmdSet* reply) {
    return skf::UsbBinding::send(m_baseAPI, handle, settings, request, reply);
}

std::unique_ptr<SKFAPI_KeyBase::ApduSets> SKFAPI_SKFUartUKey::newApduSets() const {
    return std::make_unique<ApduSetsOf<CmdSet_UartUKeyEx>>();
}
