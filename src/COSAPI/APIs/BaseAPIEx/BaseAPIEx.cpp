/*
 * Carries a command to a device and its answer back. exchange runs the sequence: it derives a
 * device context from the caller's settings, has m_protocal wrap the request into one frame
 * buffer, transfers it through DeviceIo into a second, and has m_protocal unwrap the reply. The
 * phase selects the whole sequence or just its sending or receiving half. m_protocal must be set
 * beforehand, otherwise wrapping and exchanging answer ARGUMENTBAD.
 */
#include "APIs/BaseAPIEx/BaseAPIEx.h"

#include <cstring>
#include <new>

#include "DeviceIo/DeviceIo.h"

BaseAPIEx::BaseAPIEx() {
    // Without its buffers the record stays empty; storing a key then fails.
    m_cryptParam.allocateBuffers();
}

BaseAPIEx::~BaseAPIEx() = default;

uint32_t BaseAPIEx::initCommunicateMutex(const uint8_t* name, uint64_t len) { return OK; }

// Null settings are not an error: they give a value-initialised context.
uint32_t BaseAPIEx::init_devctx(const _cosDeviceContext* src, _deviceContext* out) {
    if (out == nullptr) return ARGUMENTBAD;
    if (src == nullptr) {
        *out = _deviceContext{};
    } else {
        *out = *src;
    }
    return OK;
}

uint32_t BaseAPIEx::init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* out) {
    if (out == nullptr) return ARGUMENTBAD;
    if (src == nullptr) {
        *out = _cosDeviceContext{};
    } else {
        *out = *src;
    }
    return OK;
}

BaseAPIEx::FrameBuffer::FrameBuffer() : m_bytes(commcrypto::NewWipedBytes(kCmdFrameBufferSize)) {
    // Nothing written yet: nothing to wipe.
    m_bytes.get_deleter().size = 0;
}

// A one-way phase overrides the mode from the caller's settings; otherwise that mode stands. The
// change is made in the copy, so the settings can be reused for the other half.
uint32_t BaseAPIEx::makeContext(const _cosDeviceContext* settings, Phase phase, _deviceContext* ctx) {
    const uint32_t rc = init_devctx(settings, ctx);
    if (rc != OK) return rc;
    if (phase == Phase::Output) ctx->mode = kDevCtxModeWriteOnly;
    if (phase == Phase::Input) ctx->mode = kDevCtxModeReadOnly;
    return OK;
}

uint32_t BaseAPIEx::wrapInto(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* request,
                             FrameBuffer& buffer, uint64_t* frameLen) {
    if (!m_protocal || frameLen == nullptr) return ARGUMENTBAD;
    return buffer.fill(FrameBuffer::size(), [&](uint8_t* out, uint64_t* outLen) {
        // The length is copied out before the result is known, so frameLen means something only
        // when OK is returned.
        const uint32_t rc = m_protocal->wrapCmd(crypt, param, request, out, outLen);
        *frameLen = *outLen;
        return rc;
    });
}

void BaseAPIEx::oweRest(void* handle, uint64_t limitMs) {
    if (handle != nullptr) DeviceIo_MarkAnswerOwed(static_cast<DeviceIoHandle*>(handle), kDeviceIoOwedRest, limitMs);
}

void BaseAPIEx::oweWhole(void* handle, uint64_t waitedMs) {
    if (handle != nullptr) DeviceIo_MarkAnswerOwed(static_cast<DeviceIoHandle*>(handle), kDeviceIoOwedWhole, waitedMs);
}

void BaseAPIEx::startCommand(void* handle) {
    if (handle != nullptr) DeviceIo_StartCommand(static_cast<DeviceIoHandle*>(handle));
}

// Hands rc back unchanged, so a caller can mark the handle on failure and return in one
// expression.
uint32_t BaseAPIEx::oweRestOn(void* handle, uint64_t limitMs, uint32_t rc) {
    if (rc != OK) oweRest(handle, limitMs);
    return rc;
}

uint32_t BaseAPIEx::transfer(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen) {
    // Both lengths are bounded before they are narrowed to 32 bits; without this, a length of
    // 0x100000001 would be passed on as 1.
    if (outLen == nullptr || *outLen > kCmdFrameBufferSize || inLen > kCmdFrameBufferSize) return ARGUMENTBAD;
    uint32_t received = static_cast<uint32_t>(*outLen);
    const uint32_t rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), ctx, in,
                                            static_cast<uint32_t>(inLen), out, &received);
    // DeviceIo has its own error codes, converted here to the COS ones. On this path outLen still
    // holds the capacity, not a received count.
    if (rc != 0) return COSCommon_DeviceIoRetConvert(rc);
    // A transport never reports more than the capacity it was given.
    if (received > *outLen) return RECEIVE_DATA_INVALID;
    *outLen = received;
    return OK;
}

uint32_t BaseAPIEx::transfer(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                             FrameBuffer& out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    return out.fill(*outLen, [&](uint8_t* room, uint64_t* length) {
        const uint32_t rc = transfer(handle, ctx, in, inLen, room, length);
        *outLen = *length;
        return rc;
    });
}

uint32_t BaseAPIEx::exchange(Phase phase, void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                             ProtocalParam* param, const CmdSet* request, CmdSet* reply, uint64_t readLen,
                             Tags tags) {
    if (!m_protocal) return ARGUMENTBAD;
    if (readLen > kCmdFrameBufferSize) return ARGUMENTBAD;
    // Receiving alone needs no request and sending alone needs no reply; a full exchange needs
    // both.
    if (phase != Phase::Input && request == nullptr) return ARGUMENTBAD;
    if (phase != Phase::Output && reply == nullptr) return ARGUMENTBAD;

    _deviceContext ctx;
    uint32_t rc = makeContext(settings, phase, &ctx);
    if (rc != OK) return rc;

    FrameBuffer sendBuffer;
    uint64_t frameLen = 0;
    if (request != nullptr) {
        rc = wrapInto(crypt, param, request, sendBuffer, &frameLen);
        if (rc != OK) return rc;
    } else if (!sendBuffer.valid()) {
        // With no request nothing is wrapped and frameLen stays 0, but the buffer's pointer still
        // goes to transfer, so its allocation is checked here.
        return HOST_MEMORY;
    }

    FrameBuffer receiveBuffer;
    if (!receiveBuffer.valid()) return HOST_MEMORY;
    uint64_t received = readLen;
    // The receiving half belongs to a command already sent, so it must not announce a new one on
    // the handle.
    if (phase != Phase::Input) startCommand(handle);
    rc = transfer(handle, &ctx, sendBuffer.data(), frameLen, receiveBuffer, &received);
    if (rc != OK) return rc;
    // A sending half stops before unwrapping, as it has no answer to read and reply may be null.
    if (phase == Phase::Output) return OK;

    rc = m_protocal->unwrapCmd(crypt, param, receiveBuffer.data(), received, reply);
    // An answer that arrived but failed to unwrap leaves a mark on the handle only when the
    // exchange is untagged, with the context's transfer timeout as the limit. A failed transfer
    // has returned above without that mark.
    return tags == Tags::Untagged ? oweRestOn(handle, DevCtx_TransferTimeoutMs(&ctx), rc) : rc;
}
