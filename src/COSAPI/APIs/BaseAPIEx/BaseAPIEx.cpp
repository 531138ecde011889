#include "APIs/BaseAPIEx/BaseAPIEx.h"

#include <cstring>
#include <new>


BaseAPIEx::BaseAPIEx() {
    // Without its buffers the record stays empty; storing a key then fails.
    m_cryptParam.allocateBuffers();
}

BaseAPIEx::~BaseAPIEx() = default;

uint32_t BaseAPIEx::initCommunicateMutex(const uint8_t* name, uint64_t len) { return OK; }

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

BaseAPIEx::FrameBuffer::FrameBuffer() : m_bytes(new (std::nothrow) uint8_t[kCmdFrameBufferSize]) {}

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
    if (!buffer.valid()) return HOST_MEMORY;
    *frameLen = FrameBuffer::size();
    return m_protocal->wrapCmd(crypt, param, request, buffer.data(), frameLen);
}
