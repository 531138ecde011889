/*
 * Turns list, enrolment and verification calls into APDUs for a HID key and maps the replies to
 * return codes. Enrolment is found by comparing two lists: enrollFP stores the current list in
 * m_beforeList and starts the command, and getEnrollFPState, once the state poll returns OK, reads
 * the list again into m_afterList and hands out what was added. Both calls work on these members,
 * so they have to be made in that order on the same object, and another enrollFP replaces the
 * starting list.
 */
#include "APIs/FPAPI/FPAPI_HIDKeyBase.h"

#include <cstring>
#include <new>

#include "APIs/BaseAPIEx/HidApdu.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/RecvParser_SKF.h"

// A constructor has no return code, so failed allocations are left as null pointers here and
// surface later, when checkObjects answers API_PRIVATE_INVALID.
FPAPI_HIDKeyBase::FPAPI_HIDKeyBase(BaseAPIEx_HIDKey* baseAPI, size_t recordBytes)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)), m_recordBytes(recordBytes) {
    if (COSAPI_NewFPRecord(kListCapacity, &m_beforeList) != OK) m_beforeList = nullptr;
    if (COSAPI_NewFPRecord(kListCapacity, &m_afterList) != OK) m_afterList = nullptr;
}

// Both lists are released with kListCapacity, the size they were created with, not with the number
// of records last read into them.
FPAPI_HIDKeyBase::~FPAPI_HIDKeyBase() {
    if (m_beforeList != nullptr) COSAPI_DeleteFPRecord(m_beforeList, kListCapacity);
    if (m_afterList != nullptr) COSAPI_DeleteFPRecord(m_afterList, kListCapacity);
}

uint32_t FPAPI_HIDKeyBase::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private || m_beforeList == nullptr || m_afterList == nullptr) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t FPAPI_HIDKeyBase::send(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                                CmdSet_UKeyEx& reply) {
    return HidApdu_Send(m_baseAPI, handle, settings, request, reply);
}

// The three sendCase helpers differ only in the compose overload they pick: header alone, header
// with an expected length, or header with data. A compose error is returned before anything is
// sent.
uint32_t FPAPI_HIDKeyBase::sendCase1(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                                     uint8_t p2, CmdSet_UKeyEx& reply) {
    CmdSet_UKeyEx request;
    const uint32_t rc = request.compose(kCla, ins, p1, p2);
    return rc != OK ? rc : send(handle, settings, request, reply);
}

uint32_t FPAPI_HIDKeyBase::sendCase2(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                                     uint8_t p2, uint64_t le, CmdSet_UKeyEx& reply) {
    CmdSet_UKeyEx request;
    const uint32_t rc = request.compose(kCla, ins, p1, p2, le);
    return rc != OK ? rc : send(handle, settings, request, reply);
}

uint32_t FPAPI_HIDKeyBase::sendCase3(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                                     uint8_t p2, const uint8_t* data, size_t length, CmdSet_UKeyEx& reply) {
    CmdSet_UKeyEx request;
    const uint32_t rc = request.compose(kCla, ins, p1, p2, data, length);
    return rc != OK ? rc : send(handle, settings, request, reply);
}

// An empty reply is refused before its first byte is read. A state that does not map to OK goes
// back to the caller as the return code, which makes getEnrollFPState stop before it reads the
// list.
uint32_t FPAPI_HIDKeyBase::pollState(void* handle, const _cosDeviceContext* settings, uint64_t le) {
    CmdSet_UKeyEx reply;
    const uint32_t rc = sendCase2(handle, settings, kInsState, 0x00, 0x00, le, reply);
    if (rc != OK) return rc;
    if (reply.m_inDataLen == 0) return RECEIVE_DATA_INVALID;
    return RecvParser_SKF::fpState2COSRet(reply.m_inData[0]);
}

uint32_t FPAPI_HIDKeyBase::recordsFrom(const uint8_t* reply, size_t n, _COSAPI_FPRecord* records) const {
    for (size_t i = 0; i < n; ++i) {
        // With one-byte records the byte itself is the index. Otherwise record i starts at i *
        // m_recordBytes, so with 32 bytes record 2 starts at byte 64. An error part way leaves the
        // earlier records already overwritten.
        const uint32_t rc = m_recordBytes == 1
                                ? storeIndexRecord(&records[i], reply[i])
                                : COSAPI_InitFPRecord_Data(&records[i], reply + i * m_recordBytes, m_recordBytes);
        if (rc != OK) return rc;
    }
    return OK;
}

// The length pointer is used unchecked, so it must not be null. When the buffer is too small,
// *length keeps the caller's value.
uint32_t FPAPI_HIDKeyBase::copyOut(const uint8_t* reply, size_t replyLength, uint8_t* out, size_t* length) {
    if (out == nullptr) {
        *length = replyLength;
        return OK;
    }
    if (*length < replyLength) return BUFFER_TOO_SMALL;
    if (replyLength > 0) std::memcpy(out, reply, replyLength);
    *length = replyLength;
    return OK;
}

uint32_t FPAPI_HIDKeyBase::getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                                     size_t* count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = sendCase2(handle, settings, kInsList, kListP1, 0x00, 0, reply);
    if (rc != OK) return rc;
    // The division counts whole records only: a reply of 70 bytes with 32-byte records gives 2,
    // and the last 6 bytes are ignored.
    const size_t n = reply.m_inDataLen / m_recordBytes;
    if (records == nullptr) {
        *count = n;
        return OK;
    }
    // Handing back the needed count lets the caller enlarge its array and ask again.
    if (*count < n) {
        *count = n;
        return BUFFER_TOO_SMALL;
    }
    rc = recordsFrom(reply.m_inData, n, records);
    if (rc != OK) return rc;
    *count = n;
    return OK;
}

uint32_t FPAPI_HIDKeyBase::enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage*) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    // The capacity goes in and the number read comes back. A key with more than 128 templates
    // gives BUFFER_TOO_SMALL here, and the enrolment is not started.
    size_t count = kListCapacity;
    rc = getFPList(handle, settings, m_beforeList, &count);
    if (rc != OK) return rc;
    m_beforeCount = count;
    return sendEnroll(handle, settings);
}

uint32_t FPAPI_HIDKeyBase::getEnrollFPState(void* handle, const _cosDeviceContext* settings,
                                            const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* record) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    rc = pollState(handle, settings, 1);
    if (rc != OK) return rc;
    size_t count = kListCapacity;
    rc = getFPList(handle, settings, m_afterList, &count);
    if (rc != OK) return rc;
    m_afterCount = count;
    // One record of room is offered, or none when the caller passed null and only the count
    // matters.
    size_t found = record != nullptr ? 1 : 0;
    // The later list goes first because findDiff lists what its first argument has and the second
    // lacks: after {1, 2, 5} against before {1, 2} gives 5. Swapped, it would report removed
    // templates.
    rc = findDiff(m_afterList, m_afterCount, m_beforeList, m_beforeCount, record, &found);
    if (rc != OK) return rc;
    return found == 0 ? ARGUMENTBAD : OK;
}

uint32_t FPAPI_HIDKeyBase::verifyFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage*) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    return sendVerify(handle, settings);
}

uint32_t FPAPI_HIDKeyBase::calibrateFP(void*, const _cosDeviceContext*) { return NOT_SUPPORTED; }
