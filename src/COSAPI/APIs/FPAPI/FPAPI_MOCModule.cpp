/*
 * Turns fingerprint operations into one-byte module commands, sends them over the member's
 * transact and maps the reply's status to a return code. Enrolment and verification are split: one
 * call starts them, then the caller repeats the matching state call until it stops reporting a
 * waiting state. The slot of an enrolment is kept in m_enrollIndex between the two, because the
 * completing poll takes it from there and not from the reply. exchange looks up the time-out by
 * operation and goes through sendFor, while exchangeWithin takes milliseconds and calls transact
 * directly, which the image reads use.
 */
#include "APIs/FPAPI/FPAPI_MOCModule.h"

#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "APIs/FPAPI/ModuleImage.h"
#include "COSFeature_FPModule.h"
#include "DeviceIo/CommUtility/CommUtil.h"

namespace {

constexpr uint64_t kMaxWideIndex = 0xFFFF;   // slot fields of two bytes
constexpr uint64_t kMaxNarrowIndex = 0xFF;   // slot fields of one byte
// Longest module-frame payload: its length field has 16 bits.
constexpr uint64_t kMaxCommandData = 0xFFFF - 1;

// Option byte of the enrolment command: first flag bit 2, second bit 1,
// third bit 0.
uint8_t enrollOptions(const _COSAPI_EnrollFPMessage& message) {
    // The first and third options together give 0x05.
    return static_cast<uint8_t>((message.option1 ? 0x04 : 0) | (message.option2 ? 0x02 : 0) |
                                (message.option3 ? 0x01 : 0));
}

}  // namespace

// The non-throwing new leaves m_private null when memory runs out, and checkEntry then reports
// that on each call. The traits are held by reference, so the member's row must outlive the
// object.
FPAPI_MOCModule::FPAPI_MOCModule(BaseAPIEx* base, const MOCModuleTraits& traits)
    : m_base(base), m_private(new (std::nothrow) RecvParser_SModule), m_traits(traits) {}

FPAPI_MOCModule::~FPAPI_MOCModule() = default;

uint32_t FPAPI_MOCModule::checkEntry() const {
    if (m_base == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

// Default for members that do not push their state; a member whose traits set mayPushStatus has to
// override it for pollCapture to work.
uint32_t FPAPI_MOCModule::listen(void*, const _cosDeviceContext*, CmdSet_SModule&) { return NOT_SUPPORTED; }

// Returns either the caller's own pointer or the copy, so the copy must stay alive until the
// exchange is over. The caller's context is not modified.
const _cosDeviceContext* FPAPI_MOCModule::contextWithin(const _cosDeviceContext* settings, uint32_t timeoutMs,
                                                        _cosDeviceContext* copy) {
    if (timeoutMs == 0) return settings;
    BaseAPIEx::init_cosctx(settings, copy);
    // Set after init_cosctx, so that this time-out is the one the exchange sees.
    copy->timeoutValid = 1;
    copy->timeout = timeoutMs;
    return copy;
}

const _cosDeviceContext* FPAPI_MOCModule::contextFor(const _cosDeviceContext* settings, MOCOperation operation,
                                                     _cosDeviceContext* copy) const {
    return contextWithin(settings, timeoutOf(operation), copy);
}

uint32_t FPAPI_MOCModule::prepareExchange(uint8_t command, const uint8_t* data, size_t length,
                                          CmdSet_SModule& request, CmdSet_SModule& reply, bool readsData) {
    // The limit is 65534 bytes, one less than a 16-bit length can hold. Longer data is refused
    // before anything is composed or sent.
    if (length > kMaxCommandData) return DATA_LEN_ERROR;
    // An empty vector's data() may or may not be null, so a zero length is passed on with a plain
    // null pointer.
    uint32_t rc = request.compose(command, length == 0 ? nullptr : data, length);
    if (rc != OK) return rc;
    return readsData ? reply.resetInData() : OK;
}

// Two kinds of failure come back through one code: first that of composing or transport, then the
// module's own status. The status is read only after the transport succeeded, since before that
// the reply holds no answer.
uint32_t FPAPI_MOCModule::exchange(void* handle, const _cosDeviceContext* settings, MOCOperation operation,
                                   uint8_t command, const uint8_t* data, size_t length, CmdSet_SModule& reply,
                                   bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = prepareExchange(command, data, length, request, reply, readsData);
    if (rc != OK) return rc;
    rc = sendFor(handle, settings, operation, request, reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

// Does not pass through sendFor, so a member's override of sendFor has no effect on commands sent
// this way.
uint32_t FPAPI_MOCModule::exchangeWithin(void* handle, const _cosDeviceContext* settings, uint32_t timeoutMs,
                                         uint8_t command, const uint8_t* data, size_t length, CmdSet_SModule& reply,
                                         bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = prepareExchange(command, data, length, request, reply, readsData);
    if (rc != OK) return rc;
    _cosDeviceContext copy{};
    rc = transact(handle, contextWithin(settings, timeoutMs, &copy), request, reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

uint32_t FPAPI_MOCModule::sendFor(void* handle, const _cosDeviceContext* settings, MOCOperation operation,
                                  const CmdSet_SModule& request, CmdSet_SModule& reply) {
    // The copy lives in this frame, which covers the whole of transact.
    _cosDeviceContext copy{};
    return transact(handle, contextFor(settings, operation, &copy), request, reply);
}

bool FPAPI_MOCModule::pushesStatus() const {
    // Without a feature record the module counts as one that does not push, and its state is
    // polled by command.
    return m_traits.mayPushStatus && m_base->m_feature != nullptr && m_base->m_feature->feature5;
}

uint32_t FPAPI_MOCModule::pollCapture(void* handle, const _cosDeviceContext* settings, MOCOperation operation,
                                      CmdSet_SModule& reply) {
    if (!pushesStatus()) {
        // Starting from DEV_FP_RETRY lets the loop send its first poll. With pollTries 3, up to
        // three polls go out back to back, and if the third also asks for a retry, that code goes
        // to the caller. Any other result, waiting states included, ends the loop at once.
        uint32_t rc = DEV_FP_RETRY;
        for (unsigned attempt = 0; attempt < m_traits.pollTries && rc == DEV_FP_RETRY; ++attempt) {
            rc = exchange(handle, settings, operation, MOCCommand::kPollCapture, nullptr, 0, reply, true);
        }
        return rc;
    }
    // Nothing is composed on this path, so the reply's buffer is readied here instead of in
    // prepareExchange.
    uint32_t rc = reply.resetInData();
    if (rc != OK) return rc;
    _cosDeviceContext copy{};
    rc = listen(handle, contextFor(settings, MOCOperation::PushedPoll, &copy), reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

// Checks the record type only. The range is left to the callers because their commands differ: two
// bytes per slot for a single verification or a deletion, one byte in the list command.
uint32_t FPAPI_MOCModule::recordSlot(const _COSAPI_FPRecord& record, uint64_t* slot) const {
    if (record.type != kFPRecordIndex) return ARGUMENTBAD;
    *slot = record.index;
    return OK;
}

uint32_t FPAPI_MOCModule::enrollFP(void* handle, const _cosDeviceContext* settings,
                                   const _COSAPI_EnrollFPMessage* message) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (message == nullptr || message->record.type != kFPRecordIndex) return ARGUMENTBAD;
    const uint64_t index = message->record.index;
    // The slot travels in two bytes; a larger one would address another slot.
    if (index > kMaxWideIndex) return ARGUMENTBAD;
    // High byte first: slot 300 goes out as 0x01 0x2C.
    const uint8_t data[5] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index),
                             static_cast<uint8_t>(message->pressCount), 0x00, enrollOptions(*message)};
    // For these members the slot stays recorded even when the start command fails. For the others
    // a failed start leaves the slot of the last successful one in place.
    if (m_traits.storesIndexBeforeEnroll) m_enrollIndex = index;
    CmdSet_SModule reply;
    rc = exchange(handle, settings, MOCOperation::StartEnroll, MOCCommand::kStartEnroll, data, sizeof data, reply,
                  false);
    if (rc != OK) return rc;
    m_enrollIndex = index;
    return OK;
}

// Reads m_enrollIndex without a check, so it may be called only when a slot is recorded;
// getEnrollFPState makes sure of that. A null record is accepted, and completion is then reported
// by the code alone.
uint32_t FPAPI_MOCModule::finishEnroll(void*, const _cosDeviceContext*, _COSAPI_FPRecord* record) {
    if (record == nullptr) return OK;
    return storeIndexRecord(record, *m_enrollIndex);
}

uint32_t FPAPI_MOCModule::getEnrollFPState(void* handle, const _cosDeviceContext* settings,
                                           const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* record) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    // A capture still in progress also returns here, as a code other than OK, so the record is
    // written only on completion.
    rc = pollCapture(handle, settings, MOCOperation::EnrollPoll, reply);
    if (rc != OK) return rc;
    // Completion without an enrolment started through this object names no
    // slot.
    if (!m_enrollIndex) return DEV_STATE_INVALID;
    return finishEnroll(handle, settings, record);
}

// Only starts the match; its outcome is fetched with getVerifyFPState. The message kind selects
// between one slot with a parameter and a list of slots.
uint32_t FPAPI_MOCModule::verifyFP(void* handle, const _cosDeviceContext* settings,
                                   const _COSAPI_VerifyFPMessage* message) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (message == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    if (message->kind == kVerifyFPMessageRecord) {
        uint64_t slot = 0;
        rc = recordSlot(message->record, &slot);
        if (rc != OK) return rc;
        if (slot > kMaxWideIndex) return ARGUMENTBAD;
        const uint64_t value = message->verifyParam;
        // Slot 5 with parameter 0x0102 becomes 00 05 01 02.
        const uint8_t data[4] = {static_cast<uint8_t>(slot >> 8), static_cast<uint8_t>(slot),
                                 static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return exchange(handle, settings, MOCOperation::StartVerify, MOCCommand::kStartVerify, data, sizeof data,
                        reply, false);
    }
    if (message->kind != kVerifyFPMessageList) return ARGUMENTBAD;
    // Members without this trait send the list command whether or not a feature record exists.
    if (m_traits.listVerifyNeedsFeature &&
        (m_base->m_feature == nullptr || !m_base->m_feature->feature2)) {
        return NOT_SUPPORTED;
    }
    if (message->records == nullptr) return ARGUMENTBAD;
    // Checked before the reserve, so an oversized count cannot cause a huge allocation.
    if (message->recordCount > kMaxCommandData) return DATA_LEN_ERROR;
    std::vector<uint8_t> data;
    try {
        // With the full size reserved, push_back below does not allocate, which keeps a memory
        // failure inside this try.
        data.reserve(static_cast<size_t>(message->recordCount));
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    for (uint64_t i = 0; i < message->recordCount; ++i) {
        uint64_t slot = 0;
        // A record refused here ends the call with nothing sent, because the command goes out only
        // after the whole list is built.
        rc = recordSlot(message->records[i], &slot);
        if (rc != OK) return rc;
        // One byte per slot in the list command.
        if (slot > kMaxNarrowIndex) return ARGUMENTBAD;
        data.push_back(static_cast<uint8_t>(slot));
    }
    return exchange(handle, settings, MOCOperation::StartVerify, MOCCommand::kStartVerifyList, data.data(),
                    data.size(), reply, false);
}

// The result must not be null; getVerifyFPState skips this call when the caller passed no results.
// The match value is stored only after the record was filled.
uint32_t FPAPI_MOCModule::finishMatch(void*, const _cosDeviceContext*, uint16_t slot, uint16_t value,
                                      _COSAPI_VerifyFPResult* result) {
    const uint32_t rc = storeIndexRecord(&result->record, slot);
    if (rc != OK) return rc;
    result->matchValue = value;
    return OK;
}

uint32_t FPAPI_MOCModule::getVerifyFPState(void* handle, const _cosDeviceContext* settings,
                                           const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult* results,
                                           size_t* count) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = pollCapture(handle, settings, MOCOperation::VerifyPoll, reply);
    if (rc != OK) return rc;
    // Slot and value are decoded from fixed positions, so a shorter reply is refused before they
    // are read.
    if (reply.m_inDataLen < kMatchReplyBytes) return RECEIVE_DATA_INVALID;
    if (results != nullptr) {
        const uint8_t* d = reply.m_inData;
        // A reply of 00 05 01 2C means slot 5 with value 300. Only the first element of results is
        // filled, which agrees with the count of 1 set below.
        rc = finishMatch(handle, settings, static_cast<uint16_t>(d[0] << 8 | d[1]),
                         static_cast<uint16_t>(d[2] << 8 | d[3]), results);
        if (rc != OK) return rc;
    }
    *count = 1;
    return OK;
}

uint32_t FPAPI_MOCModule::abortFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    // The outcome is the status alone, so no data buffer is readied for the reply.
    return exchange(handle, settings, MOCOperation::Abort, MOCCommand::kAbortCapture, nullptr, 0, reply, false);
}

uint32_t FPAPI_MOCModule::calibrateFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    return exchange(handle, settings, MOCOperation::Calibrate, MOCCommand::kCalibrate, nullptr, 0, reply, false);
}

uint32_t FPAPI_MOCModule::getFPList(void* handle, const _cosDeviceContext* settings, _COSAPI_FPRecord* records,
                                    size_t* count) {
    if (count == nullptr) return BASEAPI_INVALID;
    return readIndexTable(handle, settings, MOCCommand::kReadIndexTable, records, count);
}

// The table is a bitmap with one bit per used slot. On entry count holds the capacity of records;
// on success it becomes the number of used slots. A null records array asks for that number only.
uint32_t FPAPI_MOCModule::readIndexTable(void* handle, const _cosDeviceContext* settings, uint8_t command,
                                         _COSAPI_FPRecord* records, size_t* count) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, settings, MOCOperation::ReadIndexTable, command, nullptr, 0, reply, true);
    if (rc != OK) return rc;
    uint64_t tableBytes = reply.m_inDataLen;
    if (!m_traits.wholeIndexTable) {
        // Exactly 32 bytes are used, which covers slots 0 to 255; bytes after them are ignored.
        if (tableBytes < kIndexTableBytes) return RECEIVE_DATA_INVALID;
        tableBytes = kIndexTableBytes;
    }
    const uint8_t* table = reply.m_inData;
    size_t found = 0;
    // Counting comes first, so the capacity is compared before any record is written.
    for (uint64_t k = 0; k < tableBytes; ++k) found += static_cast<size_t>(__builtin_popcount(table[k]));
    if (records == nullptr) {
        *count = found;
        return OK;
    }
    // The caller learns the needed size from count and can call again with a larger array; records
    // stays untouched.
    if (*count < found) {
        *count = found;
        return kListTooLong;
    }
    size_t next = 0;
    for (uint64_t k = 0; k < tableBytes; ++k) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((table[k] >> bit) & 1) {
                // Bit 0 is the lowest slot of its byte, so bit 3 of byte 2 is slot 19. The records
                // come out in ascending slot order.
                rc = storeIndexRecord(&records[next++], k * 8 + bit);
                if (rc != OK) return rc;
            }
        }
    }
    *count = found;
    return OK;
}

// Sends one command per record and stops at the first failure, so the slots deleted before it stay
// deleted. A null array deletes all templates, while a non-null array with count 0 sends nothing.
uint32_t FPAPI_MOCModule::deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                                   size_t count) {
    if (records == nullptr) return deleteAllCharacters(handle, settings);
    for (size_t i = 0; i < count; ++i) {
        uint64_t slot = 0;
        uint32_t rc = recordSlot(records[i], &slot);
        if (rc != OK) return rc;
        rc = deleteCharacter(handle, settings, slot, 1);
        if (rc != OK) return rc;
    }
    return OK;
}

uint32_t FPAPI_MOCModule::deleteCharacter(void* handle, const _cosDeviceContext* settings, uint64_t index,
                                          uint64_t count) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    // Both values travel in two bytes; the check keeps the casts below from cutting a larger one
    // down to a different slot or count. Index 256 with count 2 is sent as 01 00 00 02.
    if (index > kMaxWideIndex || count > kMaxWideIndex) return ARGUMENTBAD;
    const uint8_t data[4] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index),
                             static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    CmdSet_SModule reply;
    return exchange(handle, settings, MOCOperation::DeleteTemplates, MOCCommand::kDeleteTemplates, data, sizeof data,
                    reply, false);
}

uint32_t FPAPI_MOCModule::deleteAllCharacters(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    CmdSet_SModule reply;
    return exchange(handle, settings, MOCOperation::DeleteTemplates, MOCCommand::kDeleteAllTemplates, nullptr, 0,
                    reply, false);
}

uint32_t FPAPI_MOCModule::readSysPara(void* handle, const _cosDeviceContext* settings, _AutoModuleSysParam* out) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (out == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, settings, MOCOperation::ReadSysParam, MOCCommand::kReadSysParam, nullptr, 0, reply, true);
    if (rc != OK) return rc;
    // At least 38 bytes must arrive, as the copy has a fixed size; anything beyond them is
    // dropped.
    if (reply.m_inDataLen < sizeof out->bytes) return RECEIVE_DATA_INVALID;
    std::memcpy(out->bytes, reply.m_inData, sizeof out->bytes);
    return OK;
}

uint32_t FPAPI_MOCModule::getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType,
                                         uint8_t* out, size_t* length) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    if (imageType == kChunkedImageType && m_traits.chunkedImage) {
        // The whole read runs on one copy of the caller's context.
        _cosDeviceContext copy{};
        // A failure here returns before the capture is started, so there is nothing to abort.
        rc = BaseAPIEx::init_cosctx(settings, &copy);
        if (rc != OK) return rc;
        // Kept apart from the abort that follows, so that every early return inside the read still
        // reaches it. The abort's code is dropped in favour of the read's.
        rc = readChunkedImage(handle, &copy, out, length);
        // The capture ends whatever the read gave.
        abortFP(handle, &copy);
        return rc;
    }
    // Type 3 gets this far only for members without chunkedImage.
    if (imageType > ModuleImage::kLastOneReplyType) return NOT_SUPPORTED;
    CmdSet_SModule reply;
    // The image type is an offset from the first image command, so type 2 sends that command plus
    // 2. These reads use their own time-out, whatever the caller's context says.
    rc = exchangeWithin(handle, settings, ModuleImage::kReadTimeoutMs,
                        static_cast<uint8_t>(ModuleImage::kFirstImageCommand + imageType), nullptr, 0, reply, true);
    if (rc != OK) return rc;
    return ModuleImage::copyOut(reply, out, length);
}

// Expects the caller to abort the capture afterwards, on success and on failure. Its exchanges
// pass time-out 0 and so run on the given context unchanged.
uint32_t FPAPI_MOCModule::readChunkedImage(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                           size_t* length) {
    CmdSet_SModule reply;
    uint32_t rc = exchangeWithin(handle, settings, 0, MOCCommand::kStartImageCapture, nullptr, 0, reply, false);
    if (rc != OK) return rc;

    // Ask for the state until the finger is on the sensor; the module's
    // answer time paces the queries, the wait limit ends a finger that never
    // comes.
    static const uint8_t kAskState[2] = {0x00, 0x00};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_imageWaitLimitMs);
    for (;;) {
        rc = exchangeWithin(handle, settings, 0, MOCCommand::kImageBlock, kAskState, sizeof kAskState, reply, true);
        // These codes come from the reply's status, mapped by exchangeWithin. They mean that the
        // finger is not yet placed as needed, so the loop asks again; OK and real errors both
        // leave it.
        if (rc != DEV_WAITING && rc != DEV_FP_NO_FINGER && rc != DEV_FP_NOT_FULL_FINGER &&
            rc != DEV_FP_WAIT_FINGEROFF) {
            break;
        }
        // Checked after an answer, so at least one query is sent even with a limit of 0, and a
        // capture that finishes late in its last query still counts.
        if (std::chrono::steady_clock::now() >= deadline) return DEV_TIMEOUT;
        CommUtil_Sleep(kImageWaitPauseMs);
    }
    if (rc != OK) return rc;
    // The first data byte of the finishing answer is the block count, so an answer without data
    // cannot be used.
    if (reply.m_inDataLen == 0) return IN_DATA_INVALID;
    const unsigned blocks = reply.m_inData[0];

    std::vector<uint8_t> image;
    try {
        // Four blocks reserve 13600 bytes, the most they can bring.
        image.reserve(blocks * kImageBlockBytes);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    for (unsigned i = 0; i < blocks; ++i) {
        // The first byte tells a block request (1) from a state query (0), the second is the block
        // number. It fits, because the count itself came from one byte.
        const uint8_t ask[2] = {0x01, static_cast<uint8_t>(i)};
        rc = exchangeWithin(handle, settings, 0, MOCCommand::kImageBlock, ask, sizeof ask, reply, true);
        if (rc != OK) return rc;
        // A block may be shorter than 3400 bytes but not longer, which keeps the insert within the
        // reserved space and so free of allocation. Blocks are joined in the order of their
        // numbers.
        if (reply.m_inDataLen > kImageBlockBytes) return IN_DATA_INVALID;
        image.insert(image.end(), reply.m_inData, reply.m_inData + reply.m_inDataLen);
    }
    // No blocks is an empty image.
    return ModuleImage::copyOut(image.data(), image.size(), out, length);
}
