/*
 * Gives FPAPI_MOCModule its serial timeouts and traits and implements its two transfer hooks.
 * transact sends a request and takes the reply, while listen receives without sending. Both read
 * the active crypt parameter from m_serial at each call, so a change there applies to the next
 * exchange.
 */
#include "APIs/FPAPI/FPAPI_SerialMOCFPModule.h"

#include "Protocols/ProtocalParam_SerialFPModule.h"

// The timeouts are positional, so their order must match the operations named beside them.
const MOCModuleTraits FPAPI_SerialMOCFPModule::kTraits = {
    .timeoutMs = {/*ReadSysParam*/ 300, /*DeleteTemplates*/ 0, /*ReadIndexTable*/ 300, /*StartEnroll*/ 300,
                  /*StartVerify*/ 300, /*EnrollPoll*/ 800, /*VerifyPoll*/ 800, /*Abort*/ 500, /*Calibrate*/ 5000,
                  /*Compare*/ 0, /*UserBlock*/ 0, /*PushedPoll*/ 4000},
    .wholeIndexTable = false,
    .listVerifyNeedsFeature = true,
    .mayPushStatus = true,
    .chunkedImage = true,
};

// The pointer is kept a second time so the hooks can reach the serial calls.
FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* base)
    : FPAPI_MOCModule(base, kTraits), m_serial(base) {}

uint32_t FPAPI_SerialMOCFPModule::transact(void* handle, const _cosDeviceContext* settings,
                                           const CmdSet_SModule& request, CmdSet_SModule& reply) {
    ProtocalParam_SerialFPModule param;
    return m_serial->sendCommand(handle, settings, m_serial->m_activeCryptParam, nullptr, &param, &request, &reply,
                                 m_private.get());
}

uint32_t FPAPI_SerialMOCFPModule::listen(void* handle, const _cosDeviceContext* settings, CmdSet_SModule& reply) {
    ProtocalParam_SerialFPModule param;
    return m_serial->sendInput(handle, settings, m_serial->m_activeCryptParam, nullptr, &param, &reply);
}
