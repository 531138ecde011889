#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"

#include <new>

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "Protocols/CmdProtocal_SerialSimple.h"

namespace {

// A plain device's bytes carry no head to show; traces blank them all.
constexpr uint64_t kVisibleBytes = 0;

}  // namespace

BaseAPIEx_SerialSimple::BaseAPIEx_SerialSimple() { m_protocal.reset(new (std::nothrow) CmdProtocal_SerialSimple); }

BaseAPIEx_SerialSimple::~BaseAPIEx_SerialSimple() = default;

uint32_t BaseAPIEx_SerialSimple::sendOutput(void* handle, const _cosDeviceContext* settings,
                                            const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                            ProtocalParam_SerialSimple* param, const CmdSet* request) {
    return writeRequest(handle, settings, crypt, param, request, kVisibleBytes, true);
}

uint32_t BaseAPIEx_SerialSimple::sendInput(void* handle, const _cosDeviceContext* settings,
                                           const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                           ProtocalParam_SerialSimple* param, CmdSet* reply) {
    if (!m_protocal || reply == nullptr) return ARGUMENTBAD;
    const uint64_t capacity = reply->m_inDataLen;
    if (capacity == 0) return ARGUMENTBAD;
    if (capacity > kCmdFrameBufferSize) return BUFFER_TOO_SMALL;
    PortHold hold(portLock());
    if (hold.result() != OK) return hold.result();
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer answer;
    if (!answer.valid()) return HOST_MEMORY;

    // Exactly the room the caller gave, within the caller's time: a device
    // that pauses inside its answer is waited for, and what a cut answer
    // leaves on the line is dropped when the next command is written. An
    // open room has no length to wait for.
    uint64_t received = capacity;
    if (capacity == kOpenRoom) {
        rc = answer.fill(capacity, [&](uint8_t* out, uint64_t* length) {
            const uint32_t read = readUntilQuiet(handle, ctx, out, capacity, length);
            received = *length;
            return read;
        });
    } else {
        rc = m_answer.read(handle, ctx, answer.room(0, received), received, true);
    }
    if (rc != OK) return rc;
    EXCHANGE_TRACE_FRAME("recvBuffer", answer.data(), received, kVisibleBytes);
    rc = m_protocal->unwrapCmd(crypt, param, answer.data(), received, reply);
    EXCHANGE_TRACE_CODE("unwrapCmd", COSCommon_GetCOSReturnString(rc));
    return rc;
}

uint32_t BaseAPIEx_SerialSimple::readUntilQuiet(void* handle, const _deviceContext& ctx, uint8_t* out,
                                                uint64_t room, uint64_t* received) {
    // The whole answer within the caller's time-out: a device that keeps
    // sending cannot hold the command.
    const uint64_t startMs = CommUtil_GetTickCount();
    _deviceContext read;
    if (!DevCtx_TimeLeft(ctx, startMs, &read)) return DEV_TIMEOUT;
    uint32_t rc = m_answer.read(handle, read, out, 1, true);
    if (rc != OK) return rc;
    uint64_t count = 1;
    // A byte at a time, so that the quiet line ends the read at once.
    while (count < room) {
        // Time up: the caller's time-out, whatever the line does.
        if (!DevCtx_TimeLeft(ctx, startMs, &read)) return DEV_TIMEOUT;
        // Only a read given the whole gap can find the line quiet for it;
        // one given less (the caller's time-out is nearer) ends in the
        // time-out. The read's own wait says so, not clock reads around it:
        // a caller held up between them would count the hold as quiet.
        const bool wholeGap = DevCtx_TransferTimeoutMs(&read) >= kQuietGapMs;
        if (wholeGap) {
            read.timeoutValid = 1;
            read.timeout = kQuietGapMs;
        }
        rc = m_answer.read(handle, read, out + count, 1, false);
        if (rc == DEV_TIMEOUT) {
            // Still sending when the caller's time ran out: a cut answer is
            // no answer.
            if (!wholeGap) return DEV_TIMEOUT;
            break;
        }
        if (rc != OK) return rc;
        ++count;
    }
    *received = count;
    return OK;
}

uint32_t BaseAPIEx_SerialSimple::sendCommand(void* handle, const _cosDeviceContext* settings,
                                             const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                             ProtocalParam_SerialSimple* param, const CmdSet* request,
                                             CmdSet* reply) {
    return writeThenRead(
        handle, settings, [&] { return sendOutput(handle, settings, crypt, nullptr, param, request); },
        [&] { return sendInput(handle, settings, crypt, nullptr, param, reply); });
}
