/*
 * Sends the module's commands over the HID exchange, giving each one a fresh ProtocalParam_HIDKey
 * that carries its time-out. The two overrides differ only in where that time-out comes from, and
 * both end in sendWithin.
 */
#include "APIs/FPAPI/FPAPI_HIDMOCFPModule.h"

#include "Protocols/ProtocalParam_HIDKey.h"

// Only the verification poll and the abort wait longer than the transport's
// default.
const MOCModuleTraits FPAPI_HIDMOCFPModule::kTraits = {
    .timeoutMs = {/*ReadSysParam*/ 0, /*DeleteTemplates*/ 0, /*ReadIndexTable*/ 0, /*StartEnroll*/ 0,
                  /*StartVerify*/ 0, /*EnrollPoll*/ 0, /*VerifyPoll*/ 900, /*Abort*/ 1000, /*Calibrate*/ 0,
                  /*Compare*/ 0, /*UserBlock*/ 0, /*PushedPoll*/ 0},
    .wholeIndexTable = false,
    .listVerifyNeedsFeature = true,
    .mayPushStatus = false,
};

// The same pointer goes to the base class and into m_hid, whose type gives sendWithin access to
// sendCommand and the active crypt parameter.
FPAPI_HIDMOCFPModule::FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* base) : FPAPI_MOCModule(base, kTraits), m_hid(base) {}

uint32_t FPAPI_HIDMOCFPModule::sendWithin(void* handle, const _cosDeviceContext* settings, uint64_t reportTimeoutMs,
                                          const CmdSet_SModule& request, CmdSet_SModule& reply) {
    ProtocalParam_HIDKey param;
    param.m_timeout = reportTimeoutMs;
    return m_hid->sendCommand(handle, settings, m_hid->m_activeCryptParam, nullptr, &param, &request, &reply);
}

// The operation selects the wait from the traits: a verification poll gets 900 ms, an abort 1000
// ms, and an enrolment poll 0.
uint32_t FPAPI_HIDMOCFPModule::sendFor(void* handle, const _cosDeviceContext* settings, MOCOperation operation,
                                       const CmdSet_SModule& request, CmdSet_SModule& reply) {
    return sendWithin(handle, settings, timeoutOf(operation), request, reply);
}

// No operation is known on this path, so it passes 0, the value the table uses for no special
// wait.
uint32_t FPAPI_HIDMOCFPModule::transact(void* handle, const _cosDeviceContext* settings,
                                        const CmdSet_SModule& request, CmdSet_SModule& reply) {
    return sendWithin(handle, settings, 0, request, reply);
}
