/*
 * Adapts the match-on-chip base class to the vendor-class USB transport. The base is handed the
 * timeout and capability table, and commands come back through transact, which sends them over
 * m_wbf.
 */
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"

#include "Protocols/ProtocalParam_WBFKey.h"

// Only the polls and the calibration wait longer than the caller's context.
const MOCModuleTraits FPAPI_WBFMOCFPModule::kTraits = {
    .timeoutMs = {/*ReadSysParam*/ 0, /*DeleteTemplates*/ 0, /*ReadIndexTable*/ 0, /*StartEnroll*/ 0,
                  /*StartVerify*/ 0, /*EnrollPoll*/ 2000, /*VerifyPoll*/ 2000, /*Abort*/ 0, /*Calibrate*/ 5000,
                  /*Compare*/ 0, /*UserBlock*/ 0, /*PushedPoll*/ 0},
    .wholeIndexTable = true,
    .listVerifyNeedsFeature = true,
    .mayPushStatus = false,
    .chunkedImage = false,
};

FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* base) : FPAPI_MOCModule(base, kTraits), m_wbf(base) {}

// Each call uses a fresh protocol parameter but the shared m_activeCryptParam of m_wbf, so the
// request goes out under whatever crypt state is active then.
uint32_t FPAPI_WBFMOCFPModule::transact(void* handle, const _cosDeviceContext* settings,
                                        const CmdSet_SModule& request, CmdSet_SModule& reply) {
    ProtocalParam_WBFKey param;
    return m_wbf->sendCommand(handle, settings, m_wbf->m_activeCryptParam, nullptr, &param, &request, &reply);
}

uint32_t FPAPI_WBFMOCFPModule::getFPListBios(void* handle, const _cosDeviceContext* settings,
                                             _COSAPI_FPRecord* records, size_t* count) {
    // Only a null count is refused here; a null records is passed on to readIndexTable.
    if (count == nullptr) return BASEAPI_INVALID;
    return readIndexTable(handle, settings, MOCCommand::kReadSecondIndexTable, records, count);
}

uint32_t FPAPI_WBFMOCFPModule::isFPRecordsEqual(void* handle, const _cosDeviceContext* settings,
                                                const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (a == nullptr || b == nullptr || a->type != kFPRecordIndex || b->type != kFPRecordIndex) return ARGUMENTBAD;
    // Tested before the one-byte limit, so slots 300 and 300 are equal while 300 and 5 give
    // ARGUMENTBAD.
    if (a->index == b->index) return OK;
    // The compare command carries one byte per slot.
    if (a->index > 0xFF || b->index > 0xFF) return ARGUMENTBAD;
    const uint8_t data[2] = {static_cast<uint8_t>(a->index), static_cast<uint8_t>(b->index)};
    CmdSet_SModule reply;
    // OK needs both the exchange and the module's own comparison to succeed.
    return exchange(handle, settings, MOCOperation::Compare, MOCCommand::kCompareTemplates, data, sizeof data, reply,
                    false);
}
