#include "APIs/BaseAPIEx/BaseAPIEx_HidTrain.h"

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "APIs/BaseAPIEx/HidReportTrain.h"
#include "DeviceIo/DeviceIo.h"

BaseAPIEx_HidTrain::BaseAPIEx_HidTrain() : m_overrideTrailingRead(0), m_trailingReadValue(0) {}

BaseAPIEx_HidTrain::BaseAPIEx_HidTrain(uint8_t trailingRead)
    : m_overrideTrailingRead(1), m_trailingReadValue(trailingRead) {}

BaseAPIEx_HidTrain::~BaseAPIEx_HidTrain() = default;

uint32_t BaseAPIEx_HidTrain::initCommunicateMutex(const uint8_t* name, uint64_t len) { return m_lock.init(name, len); }

uint32_t BaseAPIEx_HidTrain::reportContext(const _cosDeviceContext* settings, Phase phase, uint64_t timeoutMs,
                                           _deviceContext* ctx) {
    const uint32_t rc = makeContext(settings, phase, ctx);
    if (rc != OK) return rc;
    // The record's per-report limit holds whatever the caller asked; only a
    // record without one takes the caller's (none there either: the
    // transport's default).
    if (timeoutMs == 0 && ctx->timeoutValid != 0) timeoutMs = ctx->timeout;
    ctx->timeoutValid = 1;
    ctx->timeout = timeoutMs;
    return OK;
}

uint32_t BaseAPIEx_HidTrain::runCommand(void* handle, const _cosDeviceContext* settings, uint64_t reportTimeoutMs,
                                        const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* request,
                                        CmdSet* reply, const Train& train) {
    if (!m_protocal) return ARGUMENTBAD;
    HidCommandLock::Hold hold(m_lock);
    uint32_t rc = hold.take();
    if (rc != OK) return rc;
    _deviceContext ctx;
    rc = reportContext(settings, Phase::Input, reportTimeoutMs, &ctx);
    if (rc != OK) return rc;
    const uint64_t limitMs = DevCtx_TransferTimeoutMs(&ctx);
    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, param, request, frame, &frameLen);
    EXCHANGE_TRACE_CODE("wrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;
    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    uint64_t receivedLen = 0;
    // The train's writes and reads account for what a failed train leaves
    // to come, but for the first-report check's verdict, which the train
    // may answer by repeating the command: when it still ends the train
    // (a wrong channel), the reply it refused may stand before the rest.
    // The repetition is the same command: nothing is dropped before it.
    startCommand(handle);
    rc = received.fill(FrameBuffer::size(), [&](uint8_t* out, uint64_t* outLen) {
        const uint32_t ran = train(frame.data(), frameLen, out, outLen);
        receivedLen = *outLen;
        return ran;
    });
    if (rc == COMMAND_INVALID) return oweRestOn(handle, limitMs, rc);
    if (rc != OK) return rc;
    rc = m_protocal->unwrapCmd(crypt, param, received.data(), receivedLen, reply);
    EXCHANGE_TRACE_CODE("unwrapCmd", COSCommon_GetCOSReturnString(rc));
    // Trains carry no tag: a reply refused may stand before the real answer.
    return oweRestOn(handle, limitMs, rc);
}
