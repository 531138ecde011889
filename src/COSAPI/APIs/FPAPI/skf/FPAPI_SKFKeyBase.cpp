/*
 * Runs the fingerprint commands of the SKF keys for two command-set types, leaving the transport
 * to the derived class through hasTransport() and exchange(). Every command goes through send(),
 * which composes it, exchanges it and maps its status word. enrollFP() stores the template list
 * and starts the capture; getEnrollFPState() polls and, on completion, compares a second list with
 * the first, so the two must run on one object in that order. getVerifyFPState() polls in the same
 * way, then fetches the matched slots.
 */
#include "APIs/FPAPI/skf/FPAPI_SKFKeyBase.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UartUKeyEx.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsUserId = 0x7F;
constexpr uint8_t kInsEnroll = 0xF1;
constexpr uint8_t kInsVerify = 0xF2;
constexpr uint8_t kInsDelete = 0xF3;
constexpr uint8_t kInsAbort = 0xF4;
constexpr uint8_t kInsState = 0xF5;
constexpr uint8_t kInsList = 0xF6;
// One instruction serves two reads: P1 00 asks for the state of the capture, P1 01 for the slots
// that matched.
constexpr uint8_t kStateP1 = 0x00;
constexpr uint8_t kMatchListP1 = 0x01;
constexpr uint8_t kListP1 = 0x80;
constexpr uint8_t kDeleteAllP1 = 0x00;
// P1 carries the slot plus one; slot 255 would wrap to the delete-all form.
constexpr uint64_t kMaxDeletableSlot = 254;

}  // namespace

// Failed allocations are kept as null members for checkObjects() to report. The transport cannot
// be checked here, because the derived class that answers hasTransport() is not yet constructed.
template <class Set>
FPAPI_SKFKeyBase<Set>::FPAPI_SKFKeyBase(bool identifierRecordsInList)
    : m_private(new (std::nothrow) uint8_t(0)), m_identifierRecordsInList(identifierRecordsInList) {
    if (COSAPI_NewFPRecord(kListCapacity, &m_beforeList) != OK) m_beforeList = nullptr;
    if (COSAPI_NewFPRecord(kListCapacity, &m_afterList) != OK) m_afterList = nullptr;
}

template <class Set>
FPAPI_SKFKeyBase<Set>::~FPAPI_SKFKeyBase() {
    if (m_beforeList != nullptr) COSAPI_DeleteFPRecord(m_beforeList, kListCapacity);
    if (m_afterList != nullptr) COSAPI_DeleteFPRecord(m_afterList, kListCapacity);
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::checkObjects() const {
    if (!hasTransport()) return BASEAPI_INVALID;
    if (!m_private || m_beforeList == nullptr || m_afterList == nullptr) return API_PRIVATE_INVALID;
    return OK;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::send(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                                     const uint8_t* data, uint64_t lc, std::vector<uint8_t>* replyData) {
    Set request;
    Set reply;
    // A non-null pointer selects the form with a data field even when the length is 0, which
    // deleteFP() relies on. Only a null pointer with length 0 gives the form without data.
    uint32_t rc = data != nullptr || lc != 0 ? request.compose(kCla, ins, p1, 0x00, data, lc)
                                             : request.compose(kCla, ins, p1, 0x00, 0);
    if (rc != OK) return rc;
    if (replyData != nullptr) {
        rc = reply.resetInData();
        if (rc != OK) return rc;
    }
    rc = exchange(handle, settings, request, reply);
    if (rc != OK) return rc;
    rc = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
    if (rc != OK) return rc;
    // Copied out because the reply ends with this call. On any failure above, the caller's vector
    // is left as it was.
    if (replyData != nullptr) replyData->assign(reply.m_inData, reply.m_inData + reply.m_inDataLen);
    return OK;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::pollState(void* handle, const _cosDeviceContext* settings) {
    std::vector<uint8_t> state;
    const uint32_t rc = send(handle, settings, kInsState, kStateP1, nullptr, 0, &state);
    if (rc != OK) return rc;
    // An OK status word without a state byte says nothing about the capture, so it must not pass
    // for completion.
    if (state.empty()) return RECEIVE_DATA_INVALID;
    return RecvParser_SKF::fpState2COSRet(state[0]);
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::getUserID(void* handle, const _cosDeviceContext* settings, uint8_t* out) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (out == nullptr) return ARGUMENTBAD;
    std::vector<uint8_t> id;
    rc = send(handle, settings, kInsUserId, 0x00, nullptr, 0, &id);
    if (rc != OK) return rc;
    // The length must match exactly: a shorter answer is malformed, and a longer one would run
    // past the caller's buffer, which holds kUserIdBytes.
    if (id.size() < kUserIdBytes) return RECEIVE_DATA_INVALID;
    if (id.size() > kUserIdBytes) return BUFFER_TOO_SMALL;
    std::memcpy(out, id.data(), kUserIdBytes);
    return OK;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::identifierRecord(void* handle, const _cosDeviceContext* settings,
                                                 _COSAPI_FPRecord* record) {
    uint8_t id[kUserIdBytes];
    uint32_t rc = getUserID(handle, settings, id);
    // The fetch follows a list: its status word reading as a match would
    // hand the poll's caller the records as they were for matches.
    if (rc == DEV_FP_VERIFY_OK_WITHOUT_AUTH) rc = RECEIVE_DATA_INVALID;
    if (rc == OK) rc = COSAPI_InitFPRecord_Data(record, id, sizeof id);
    // The identifier is wiped from the stack on success and failure alike, which is why the steps
    // above fall through instead of returning. OPENSSL_cleanse is used since a plain memset just
    // before the return could be optimised away.
    OPENSSL_cleanse(id, sizeof id);
    return rc;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                                          size_t* count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    std::vector<uint8_t> slots;
    rc = send(handle, settings, kInsList, kListP1, nullptr, 0, &slots);
    if (rc != OK) return rc;
    const size_t n = slots.size();
    if (records == nullptr) {
        *count = n;
        return OK;
    }
    if (*count < n) {
        *count = n;
        return BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) {
        // The caller chooses the form of each record by setting its type beforehand, so the
        // records must be initialised before the call. A data record receives the user identifier,
        // at the cost of one more exchange, and not the slot number; this applies only where the
        // constructor enabled it.
        rc = m_identifierRecordsInList && records[i].type == kFPRecordData
                 ? identifierRecord(handle, settings, &records[i])
                 : storeIndexRecord(&records[i], slots[i]);
        if (rc != OK) return rc;
    }
    *count = n;
    return OK;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::takeList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* list,
                                         uint64_t* count) {
    // A failed list (more templates than the list holds) keeps the count
    // within the list's capacity.
    size_t taken = kListCapacity;
    const uint32_t rc = getFPList(handle, settings, list, &taken);
    if (rc != OK) return rc;
    *count = taken;
    return OK;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::enrollFP(void* handle, const _cosDeviceContext* settings,
                                         const _COSAPI_EnrollFPMessage*) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // If the list cannot be taken no capture is started, since its completion could not tell the
    // new slot from the old ones.
    rc = takeList(handle, settings, m_beforeList, &m_beforeCount);
    if (rc != OK) return rc;
    return send(handle, settings, kInsEnroll, 0x00, nullptr, 0, nullptr);
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::getEnrollFPState(void* handle, const _cosDeviceContext* settings,
                                                 const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* record) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // A capture that is still running or has failed returns its code here, before the second list
    // is requested.
    rc = pollState(handle, settings);
    if (rc != OK) return rc;
    rc = takeList(handle, settings, m_afterList, &m_afterCount);
    if (rc != OK) return rc;
    _COSAPI_FPRecord added;
    // Initialised before use so that the one free at the end has a defined record to work on,
    // whichever branch was taken.
    COSAPI_InitFPRecord(&added);
    size_t found = 1;
    // With slots 0 and 1 before and 0, 1 and 2 after, the added record is slot 2.
    rc = findDiff(m_afterList, m_afterCount, m_beforeList, m_beforeCount, &added, &found);
    if (rc == OK && found == 0) {
        // Nothing new is no success, with or without a record to fill; a
        // record is emptied rather than left as it was.
        if (record != nullptr) {
            // Freeing acts on what the record already holds, so the caller must pass an
            // initialised record, never raw memory.
            COSAPI_FreeFPRecord(record);
            COSAPI_InitFPRecord(record);
        }
        rc = ARGUMENTBAD;
    } else if (rc == OK && record != nullptr) {
        // The record's preset type decides again: a data record gets the user identifier, any
        // other a copy of the new slot's record.
        rc = record->type == kFPRecordData ? identifierRecord(handle, settings, record)
                                           : COSAPI_CopyFPRecord(record, &added);
    }
    COSAPI_FreeFPRecord(&added);
    return rc;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::verifyFP(void* handle, const _cosDeviceContext* settings,
                                         const _COSAPI_VerifyFPMessage*) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return send(handle, settings, kInsVerify, 0x00, nullptr, 0, nullptr);
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::verifyFP(void* handle, const _cosDeviceContext* settings, uint16_t value) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // The value travels high byte first: 0x0102 is sent as 01 02.
    const uint8_t data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return send(handle, settings, kInsVerify, 0x00, data, sizeof data, nullptr);
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::getVerifyFPState(void* handle, const _cosDeviceContext* settings,
                                                 const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult* results,
                                                 size_t* count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    // Two codes count as a match. The one read here is kept apart from rc and returned at the end,
    // so the caller can still tell a match without authentication from a plain OK after the list
    // has been fetched.
    const uint32_t state = pollState(handle, settings);
    if (state != OK && state != DEV_FP_VERIFY_OK_WITHOUT_AUTH) return state;
    std::vector<uint8_t> matches;
    rc = send(handle, settings, kInsState, kMatchListP1, nullptr, 0, &matches);
    // The list's own status word reading as a match would pass for success
    // with no list behind it.
    if (rc == DEV_FP_VERIFY_OK_WITHOUT_AUTH) return RECEIVE_DATA_INVALID;
    if (rc != OK) return rc;
    const size_t n = matches.size();
    // Without a results array only the number of matches is reported. An empty match list ends
    // here too, with a count of 0 and the state as the result.
    if (results == nullptr || n == 0) {
        *count = n;
        return state;
    }
    if (*count < n) {
        *count = n;
        return BUFFER_TOO_SMALL;
    }
    for (size_t j = 0; j < n; ++j) {
        // Unlike in getFPList(), a data record is honoured whatever m_identifierRecordsInList
        // says. A failure midway leaves the earlier results filled and *count unchanged.
        rc = results[j].record.type == kFPRecordData ? identifierRecord(handle, settings, &results[j].record)
                                                      : storeIndexRecord(&results[j].record, matches[j]);
        if (rc != OK) return rc;
    }
    *count = n;
    return state;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::abortFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return send(handle, settings, kInsAbort, 0x00, nullptr, 0, nullptr);
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::calibrateFP(void*, const _cosDeviceContext*) {
    return NOT_SUPPORTED;
}

template <class Set>
uint32_t FPAPI_SKFKeyBase<Set>::deleteFP(void* handle, const _cosDeviceContext* settings,
                                         const _COSAPI_FPRecord* records, size_t count) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (records == nullptr) return send(handle, settings, kInsDelete, kDeleteAllP1, nullptr, 0, nullptr);
    // One command names one slot, so a longer list is refused before anything is sent rather than
    // deleted in part. A count of 0 is refused as well.
    if (count != 1) return NOT_SUPPORTED;
    if (records[0].type != kFPRecordIndex || records[0].index > kMaxDeletableSlot) return ARGUMENTBAD;
    // Case 3 without data: 80 F3 P1 00 00 00 00.
    static constexpr uint8_t kNoData = 0;
    // Slot 0 is sent as P1 01 and slot 254 as FF, which keeps 00 for the delete-all form. kNoData
    // only provides the non-null pointer that makes send() choose the data form; with length 0 its
    // byte is not part of the data.
    return send(handle, settings, kInsDelete, static_cast<uint8_t>(records[0].index + 1), &kNoData, 0, nullptr);
}

// The member bodies exist only in this source file, so another command-set type needs its own
// instantiation here or its users will not link.
template class FPAPI_SKFKeyBase<CmdSet_UKeyEx>;
template class FPAPI_SKFKeyBase<CmdSet_UartUKeyEx>;
