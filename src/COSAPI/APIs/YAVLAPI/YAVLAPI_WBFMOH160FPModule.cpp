/*
 * Sends the module commands that YAVLAPI_Module composes through the sendCommand of a
 * BaseAPIEx_WBFKey.
 */
#include "APIs/YAVLAPI/YAVLAPI_WBFMOH160FPModule.h"

#include "Protocols/ProtocalParam_WBFKey.h"

YAVLAPI_WBFMOH160FPModule::YAVLAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* base) : YAVLAPI_Module(base), m_wbf(base) {}

uint32_t YAVLAPI_WBFMOH160FPModule::transact(void* handle, const _cosDeviceContext* settings,
                                             const CmdSet_SModule& request, CmdSet_SModule& reply) {
    // Each command gets its own parameter object, so none of its state carries over.
    ProtocalParam_WBFKey param;
    return m_wbf->sendCommand(handle, settings, m_wbf->m_activeCryptParam, nullptr, &param, &request, &reply);
}
