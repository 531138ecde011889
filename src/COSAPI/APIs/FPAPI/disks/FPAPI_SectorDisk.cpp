/*
 * Turns fingerprint operations into framed commands and handles their answers in two ways.
 * Captures and aborts are only written, and later polls each read one answer; lists, deletions,
 * calibration, names and the verify state go through command(), which returns with the answer in
 * hand. An enrolment start stores the list of templates, and the poll that sees it completed takes
 * a second list and reports the difference, so both must run on one object in that order.
 */
#include "APIs/FPAPI/disks/FPAPI_SectorDisk.h"

#include <cstring>
#include <new>

#include "APIs/DevAPI/disks/SecureDiskBlocks.h"
#include "Protocols/CmdControlParam.h"
#include "Protocols/RecvParser_Morvek.h"

namespace {

bool IsIndex(const _COSAPI_FPRecord* record) { return record != nullptr && record->type == kFPRecordIndex; }

// The name-slot address: offset index * 33 and length 33, both BE16.
void SlotAddress(uint64_t index, uint8_t (&out)[4]) {
    // Index 199, the highest the callers let through, gives 199 * 33 = 6567 = 0x19A7, so the
    // address is 19 A7 00 21 and the offset fits its two bytes.
    const uint64_t offset = index * FPAPI_SectorDisk::kSlotBytes;
    out[0] = static_cast<uint8_t>(offset >> 8);
    out[1] = static_cast<uint8_t>(offset);
    out[2] = 0x00;
    out[3] = static_cast<uint8_t>(FPAPI_SectorDisk::kSlotBytes);
}

}  // namespace

// A constructor has no return code, so failed allocations stay behind as null members for ready()
// to report. m_cryptParam points into the exchange, which must therefore outlive this object; null
// sends the commands without a channel key.
FPAPI_SectorDisk::FPAPI_SectorDisk(BaseAPIEx_Dulk* exchange, bool channelKey)
    : m_baseAPI(exchange),
      m_private(new (std::nothrow) uint8_t(0)),
      m_cryptParam(channelKey && exchange != nullptr ? &exchange->m_cryptParam : nullptr) {
    if (COSAPI_NewFPRecord(kListCapacity, &m_beforeList) != OK) m_beforeList = nullptr;
    if (COSAPI_NewFPRecord(kListCapacity, &m_afterList) != OK) m_afterList = nullptr;
}

FPAPI_SectorDisk::~FPAPI_SectorDisk() {
    // The capacity is passed as it was at allocation, not the number of records in use.
    if (m_beforeList != nullptr) COSAPI_DeleteFPRecord(m_beforeList, kListCapacity);
    if (m_afterList != nullptr) COSAPI_DeleteFPRecord(m_afterList, kListCapacity);
}

uint32_t FPAPI_SectorDisk::ready() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private || m_beforeList == nullptr || m_afterList == nullptr) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t FPAPI_SectorDisk::write(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                                 size_t length) {
    CmdSet_Morvek request;
    const uint32_t rc = request.compose(cmd, data, length);
    if (rc != OK) return rc;
    ProtocalParam_Dulk param;
    param.m_cdb = BaseAPIEx_Sector::m_thirdPartyWrite;
    param.m_cdbLen = BaseAPIEx_Sector::kCdbBytes;
    return m_baseAPI->sendOutput(handle, settings, m_cryptParam, nullptr, &param, &request);
}

uint32_t FPAPI_SectorDisk::poll(void* handle, const _cosDeviceContext* settings, CmdSet_Morvek& reply) {
    uint32_t rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_Dulk param;
    param.m_cdb = BaseAPIEx_Sector::m_thirdPartyRead;
    param.m_cdbLen = BaseAPIEx_Sector::kCdbBytes;
    // One read a poll: the caller sets the pace.
    CmdControlParam once;
    once.m_rereadWhileBusy = 0;
    rc = m_baseAPI->sendInput(handle, settings, m_cryptParam, &once, &param, &reply);
    // A busy disk is the normal state of a running capture, so it becomes the code callers keep
    // polling on. Other transport errors pass through as they are; only a completed read reaches
    // the status mapping.
    if (rc == DEV_SECTOR_AGAIN) return DEV_WAITING;
    if (rc != OK) return rc;
    return RecvParser_Morvek::receiveData2COSRet(reply.m_cmd, reply.m_status);
}

uint32_t FPAPI_SectorDisk::checkedPoll(void* handle, const _cosDeviceContext* settings, CmdSet_Morvek& reply) {
    const uint32_t rc = ready();
    return rc != OK ? rc : poll(handle, settings, reply);
}

uint32_t FPAPI_SectorDisk::command(void* handle, const _cosDeviceContext* settings, uint8_t cmd, const uint8_t* data,
                                   size_t length, CmdSet_Morvek& reply) {
    // The same m_cryptParam as in write() and poll() is used, so both ways of sending agree on the
    // key.
    return secure_disk::Blocks<BaseAPIEx_Dulk, ProtocalParam_Dulk>(m_baseAPI).command(handle, settings, cmd, data,
                                                                                     length, m_cryptParam, reply);
}

// Each answer byte becomes one index record. The stride is in bytes because the records may sit
// inside larger structures: getFPList() passes the size of a bare record, getVerifyFPState() that
// of a whole result. For an answer of 02 05 09 and a *count of 2, nothing is stored, *count
// becomes 3 and BUFFER_TOO_SMALL is returned.
uint32_t FPAPI_SectorDisk::indexRecords(const CmdSet_Morvek& reply, _COSAPI_FPRecord* records, size_t stride,
                                        size_t* count) {
    const size_t n = reply.m_inDataLen;
    if (records == nullptr) {
        *count = n;
        return OK;
    }
    if (*count < n) {
        *count = n;
        return BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) {
        auto* record = reinterpret_cast<_COSAPI_FPRecord*>(reinterpret_cast<uint8_t*>(records) + i * stride);
        // A failure here leaves the earlier records filled and *count as the caller set it.
        const uint32_t rc = storeIndexRecord(record, reply.m_inData[i]);
        if (rc != OK) return rc;
    }
    *count = n;
    return OK;
}

uint32_t FPAPI_SectorDisk::enrollFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_EnrollFPMessage*) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    size_t count = kListCapacity;
    // The list has to be stored before the start goes out, as the new template is found only by
    // comparison. A disk with more than 128 templates fails here with BUFFER_TOO_SMALL and no
    // enrolment is started.
    rc = getFPList(handle, settings, m_beforeList, &count);
    if (rc != OK) return rc;
    m_beforeCount = count;
    return write(handle, settings, kCmdEnroll, nullptr, 0);
}

uint32_t FPAPI_SectorDisk::getEnrollFPState(void* handle, const _cosDeviceContext* settings,
                                            const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* record) {
    CmdSet_Morvek reply;
    // Every code but OK, DEV_WAITING included, returns below, so the second list is taken only
    // after the enrolment has completed.
    uint32_t rc = checkedPoll(handle, settings, reply);
    if (rc != OK) return rc;
    size_t count = kListCapacity;
    rc = getFPList(handle, settings, m_afterList, &count);
    if (rc != OK) return rc;
    m_afterCount = count;
    _COSAPI_FPRecord added{};
    size_t found = 1;
    // With templates 0, 1, 4 before and 0, 1, 2, 4 after, the added one is 2.
    rc = findDiff(m_afterList, m_afterCount, m_beforeList, m_beforeCount, &added, &found);
    if (rc != OK) return rc;
    if (found == 0) return ARGUMENTBAD;
    // The caller's record is first touched here, so any earlier failure leaves it as it was.
    return record != nullptr ? storeIndexRecord(record, added.index) : OK;
}

uint32_t FPAPI_SectorDisk::verifyFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage*) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return write(handle, settings, kCmdVerify, nullptr, 0);
}

uint32_t FPAPI_SectorDisk::getVerifyFPState(void* handle, const _cosDeviceContext* settings,
                                            const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult* results,
                                            size_t* count) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // Checked before the poll, so that a bad argument does not read the answer sector and lose it.
    if (count == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    rc = poll(handle, settings, reply);
    if (rc != OK) return rc;
    // Null results become a null record pointer, which makes indexRecords() report the count only.
    return indexRecords(reply, results != nullptr ? &results->record : nullptr, sizeof *results, count);
}

uint32_t FPAPI_SectorDisk::abortFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    return write(handle, settings, kCmdAbort, nullptr, 0);
}

uint32_t FPAPI_SectorDisk::calibrateFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = ready();
    if (rc != OK) return rc;
    CmdSet_Morvek reply;
    return command(handle, settings, kCmdCalibrate, nullptr, 0, reply);
}

uint32_t FPAPI_SectorDisk::getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                                     size_t* count) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    CmdSet_Morvek reply;
    rc = command(handle, settings, kCmdList, nullptr, 0, reply);
    if (rc != OK) return rc;
    // sizeof does not evaluate its operand, so a null records is not dereferenced here.
    return indexRecords(reply, records, sizeof *records, count);
}

uint32_t FPAPI_SectorDisk::deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                                    size_t count) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    CmdSet_Morvek reply;
    // A delete command without an index clears the whole disk, so a null pointer must never stand
    // for "nothing to delete".
    if (records == nullptr) return command(handle, settings, kCmdDelete, nullptr, 0, reply);
    // With records given and a count of 0 nothing is sent and the result is OK.
    for (size_t i = 0; i < count; ++i) {
        // Each record is checked when its turn comes: for indices 3 and 300, template 3 is already
        // deleted when 300 is refused.
        if (!IsIndex(&records[i]) || records[i].index > kMaxTemplateIndex) return ARGUMENTBAD;
        const uint8_t index = static_cast<uint8_t>(records[i].index);
        rc = command(handle, settings, kCmdDelete, &index, 1, reply);
        if (rc != OK) return rc;
    }
    return OK;
}

uint32_t FPAPI_SectorDisk::writeFPName(void* handle, const _cosDeviceContext* settings,
                                       const _COSAPI_FPRecord* record, const char* name) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (!IsIndex(record) || name == nullptr || record->index > kMaxNameIndex) return ARGUMENTBAD;
    // A longer name would not fit its slot, nor its length byte read back.
    const size_t length = strnlen(name, kNameBytes + 1);
    if (length > kNameBytes) return ARGUMENTBAD;
    // The whole zero-filled slot is sent, so a short name also overwrites the tail of a longer old
    // one. For index 2 and the name "Amy" the data is 00 42 00 21, then 03 41 6D 79 and 29 zero
    // bytes.
    uint8_t data[4 + kSlotBytes] = {};
    uint8_t address[4];
    SlotAddress(record->index, address);
    std::memcpy(data, address, sizeof address);
    data[4] = static_cast<uint8_t>(length);
    std::memcpy(data + 5, name, length);
    CmdSet_Morvek reply;
    return command(handle, settings, kCmdWriteName, data, sizeof data, reply);
}

uint32_t FPAPI_SectorDisk::readFPName(void* handle, const _cosDeviceContext* settings,
                                      const _COSAPI_FPRecord* record, char* name, size_t* length) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    if (!IsIndex(record) || name == nullptr || length == nullptr || record->index > kMaxNameIndex) {
        return ARGUMENTBAD;
    }
    uint8_t address[4];
    SlotAddress(record->index, address);
    CmdSet_Morvek reply;
    rc = command(handle, settings, kCmdReadName, address, sizeof address, reply);
    if (rc != OK) return rc;
    // The answer is one slot: a length byte of at most 32 and that many bytes.
    if (reply.m_inDataLen < 1 || reply.m_inDataLen > kSlotBytes) return RECEIVE_DATA_INVALID;
    const size_t nameLength = reply.m_inData[0];
    // The length byte comes from the disk, so it is held against both the slot and the bytes
    // received before it drives the copy: a length of 5 followed by three bytes is refused.
    if (nameLength > kNameBytes || reply.m_inDataLen < 1 + nameLength) return RECEIVE_DATA_INVALID;
    // The NUL needs room too, so a 32-byte name takes a buffer of 33. Unlike the list calls, this
    // one does not report the needed size; *length stays unchanged.
    if (*length < nameLength + 1) return BUFFER_TOO_SMALL;
    std::memcpy(name, reply.m_inData + 1, nameLength);
    name[nameLength] = '\0';
    *length = nameLength + 1;
    return OK;
}

uint32_t FPAPI_SectorDisk::getFPVerifyState(void* handle, const _cosDeviceContext* settings,
                                            const _COSAPI_FPRecord* record, uint8_t* state) {
    uint32_t rc = ready();
    if (rc != OK) return rc;
    // The index travels in the high four bits: a larger one names another finger.
    if (record == nullptr || state == nullptr || record->index > kMaxVerifyStateIndex) return ARGUMENTBAD;
    // Index 3 is sent as 0x30 and index 15, the highest allowed, as 0xF0.
    const uint8_t data = static_cast<uint8_t>(record->index << 4);
    CmdSet_Morvek reply;
    rc = command(handle, settings, kCmdVerifyState, &data, 1, reply);
    // A failed verification is a valid answer to this question, so it becomes state 0 with OK. On
    // any other error *state is not written.
    if (rc == DEV_PIN_VERIFY_FAIL) {
        *state = 0;
        return OK;
    }
    if (rc != OK) return rc;
    *state = 1;
    return OK;
}
