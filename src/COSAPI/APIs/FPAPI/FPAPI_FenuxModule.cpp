#include "APIs/FPAPI/FPAPI_FenuxModule.h"

#include "Protocols/ProtocalParam_FenuxModule.h"

// Each poll try waits up to two seconds.
const MOCModuleTraits FPAPI_FenuxModule::kTraits = {
    .timeoutMs = {/*ReadSysParam*/ 0, /*DeleteTemplates*/ 0, /*ReadIndexTable*/ 0, /*StartEnroll*/ 0,
                  /*StartVerify*/ 0, /*EnrollPoll*/ 2000, /*VerifyPoll*/ 2000, /*Abort*/ 0, /*Calibrate*/ 0,
                  /*Compare*/ 0, /*UserBlock*/ 0, /*PushedPoll*/ 0},
    .wholeIndexTable = false,
    .listVerifyNeedsFeature = false,
    .mayPushStatus = false,
    .chunkedImage = true,
    .pollTries = kPollTries,
    .storesIndexBeforeEnroll = true,
};

FPAPI_FenuxModule::FPAPI_FenuxModule(BaseAPIEx_FenuxModule* base) : FPAPI_MOCModule(base, kTraits), m_fenux(base) {}

uint32_t FPAPI_FenuxModule::calibrateFP(void*, const _cosDeviceContext*) { return NOT_SUPPORTED; }

uint32_t FPAPI_FenuxModule::transact(void* handle, const _cosDeviceContext* settings, const CmdSet_SModule& request,
                                     CmdSet_SModule& reply) {
    // A zeroed record: the read phase asks for the default count, except
    // for an image block, which is larger.
    ProtocalParam_FenuxModule param;
    if (request.m_cmd == MOCCommand::kImageBlock) {
        param.m_hasReadLen = 1;
        param.m_readLen = kImageBlockReadLen;
    }
    return m_fenux->sendCommand(handle, settings, m_fenux->m_activeCryptParam, nullptr, &param, &request, &reply);
}
