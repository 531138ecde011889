/*
 * Starts an enrolment in the slot the caller names, keeps that slot in the object and returns it
 * as the record once a poll reports completion, so the start must come before the polls, on the
 * same object.
 */
#include "APIs/FPAPI/disks/FPAPI_FPDiskQOLN.h"

uint32_t FPAPI_FPDiskQOLN::enrollFP(void* handle, const _cosDeviceContext* settings,
                                    const _COSAPI_EnrollFPMessage* message) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    if (message == nullptr || message->record.type != kFPRecordIndex || message->record.index > kMaxTemplateIndex) {
        return ARGUMENTBAD;
    }
    m_enrollIndex = message->record.index;
    // The check above bounds the index at 255, so this narrowing loses nothing.
    const uint8_t slot = static_cast<uint8_t>(m_enrollIndex);
    return write(handle, settings, kCmdEnroll, &slot, 1);
}

uint32_t FPAPI_FPDiskQOLN::getEnrollFPState(void* handle, const _cosDeviceContext* settings,
                                            const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* record) {
    CmdSet_Morvek reply;
    const uint32_t rc = checkedPoll(handle, settings, reply);
    if (rc != OK) return rc;
    return record != nullptr ? storeIndexRecord(record, m_enrollIndex) : OK;
}
