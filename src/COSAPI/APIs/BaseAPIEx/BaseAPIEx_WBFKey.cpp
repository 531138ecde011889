#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"

namespace {

// What a trace dump shows of a frame: the vendor-tag head, and for a module
// frame its head and command or status byte, for an APDU its four header
// bytes. Data (PINs, keys, templates) is blanked.
constexpr uint64_t kTrvxHeadBytes = ProtocalParam_WBFKey::kDefaultPrefixLen + CmdProtocal_WBFKey::kLengthBytes;
constexpr uint64_t kApduHeaderBytes = 4;
constexpr uint64_t kModuleHeadBytes = 9;

// A more-chunk without a body adds nothing to the answer, so the bound on
// its size never ends a run of them: only this many are read in a row.
constexpr unsigned kMaxEmptyChunksInARow = 16;

uint64_t TraceVisibleBytes(const CmdProtocal* protocol, const CmdSet* set) {
    if (set == nullptr) return 0;
    switch (protocol->findKind(*set)) {
    case CmdProtocal_WBFKey::SModule:
    case CmdProtocal_WBFKey::SModuleBin:
    case CmdProtocal_WBFKey::UartUKeyEx:
        return kTrvxHeadBytes + kModuleHeadBytes;
    case CmdProtocal_WBFKey::UKeyEx:
    case CmdProtocal_WBFKey::UKeyEx2:
        return kTrvxHeadBytes + kApduHeaderBytes;
    case CmdProtocal_WBFKey::BinStream:
        return kTrvxHeadBytes;
    default:
        return 0;
    }
}

bool StartsWith(const uint8_t* data, uint64_t length, const std::vector<uint8_t>& prefix) {
    return length >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

uint32_t SendConverted(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen, uint8_t* out,
                       uint32_t* outLen) {
    const uint32_t rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), ctx, in, static_cast<uint32_t>(inLen),
                                            out, outLen);
    EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(rc));
    return rc == 0 ? OK : COSCommon_DeviceIoRetConvert(rc);
}

}  // namespace

uint32_t BaseAPIEx_WBFKey::receive(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                                   FrameBuffer& buffer, uint64_t* length) {
    return buffer.fill(FrameBuffer::size(), [&](uint8_t* out, uint64_t* outLen) {
        uint32_t received = static_cast<uint32_t>(*outLen);
        const uint32_t rc = SendConverted(handle, ctx, in, inLen, out, &received);
        *outLen = *length = received;
        return rc;
    });
}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : BaseAPIEx_WBFKey(0) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey(unsigned long sleepMs) : m_postCommandSleep(sleepMs) {
    m_protocal.reset(new (std::nothrow) CmdProtocal_WBFKey);
}

BaseAPIEx_WBFKey::~BaseAPIEx_WBFKey() = default;

void BaseAPIEx_WBFKey::pauseAfterPhase() const {
    if (m_postCommandSleep != 0) {
        CommUtil_Sleep(m_postCommandSleep > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_postCommandSleep));
    }
}

uint32_t BaseAPIEx_WBFKey::finishReply(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param, const uint8_t* in,
                                       uint64_t inLen, CmdSet* reply) {
    EXCHANGE_TRACE_FRAME("recvBuffer", in, inLen, TraceVisibleBytes(m_protocal.get(), reply));
    const uint32_t rc = m_protocal->unwrapCmd(crypt, param, in, inLen, reply);
    EXCHANGE_TRACE_CODE("unwrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc == OK) pauseAfterPhase();
    return rc;
}

uint32_t BaseAPIEx_WBFKey::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, ProtocalParam_WBFKey* param,
                                       const CmdSet* request, CmdSet* reply) {
    std::lock_guard<std::recursive_mutex> command(m_commandMutex);
    if (!m_protocal) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Command, &ctx);
    if (rc != OK) return rc;
    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, param, request, frame, &frameLen);
    EXCHANGE_TRACE_CODE("wrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;
    EXCHANGE_TRACE_FRAME("sendBuffer", frame.data(), frameLen, TraceVisibleBytes(m_protocal.get(), request));

    if (m_cascade) {
        rc = sendOutput(handle, settings, crypt, control, param, request);
        if (rc != OK) return rc;
        return sendInput(handle, settings, crypt, control, param, reply);
    }

    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    startCommand(handle);
    uint64_t receivedLen = 0;
    rc = receive(handle, &ctx, frame.data(), frameLen, received, &receivedLen);
    if (rc != OK) return rc;
    if (receivedLen > FrameBuffer::size()) return RECEIVE_DATA_INVALID;
    // Module frames carry no tag: a refused reply may stand before the
    // real answer, which is then owed.
    return oweRestOn(handle, DevCtx_TransferTimeoutMs(&ctx),
                     finishReply(crypt, param, received.data(), receivedLen, reply));
}

uint32_t BaseAPIEx_WBFKey::sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                      const CmdControlParam* control, ProtocalParam_WBFKey* param,
                                      const CmdSet* request) {
    (void)control;
    std::lock_guard<std::recursive_mutex> command(m_commandMutex);
    if (!m_protocal) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Output, &ctx);
    if (rc != OK) return rc;
    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, param, request, frame, &frameLen);
    EXCHANGE_TRACE_CODE("wrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;

    if (m_cascade) {
        // Chunk heads take the place of the frame's own seven-byte head; a
        // frame with another head would lose bytes of its body.
        if (m_protocal->findKind(*request) == CmdProtocal_WBFKey::PureBinStream || param == nullptr ||
            param->m_sendPrefixLen != ProtocalParam_WBFKey::kDefaultPrefixLen) {
            return ARGUMENTBAD;
        }
        std::vector<std::vector<uint8_t>> chunks;
        // The chunks copy the frame: wiped however the sending ends.
        struct WipeChunks {
            std::vector<std::vector<uint8_t>>& chunks;
            ~WipeChunks() {
                for (std::vector<uint8_t>& chunk : chunks) OPENSSL_cleanse(chunk.data(), chunk.size());
            }
        } wipe{chunks};
        rc = m_cascadeConfig.init_cascade_data(frame.data(), frameLen, &chunks);
        if (rc != OK) return rc;
        // The chunks are one command.
        startCommand(handle);
        for (const auto& chunk : chunks) {
            EXCHANGE_TRACE_FRAME("sendBuffer", frame.data(), frameLen, TraceVisibleBytes(m_protocal.get(), request));
            rc = SendConverted(handle, &ctx, chunk.data(), chunk.size(), nullptr, nullptr);
            if (rc != OK) return rc;
        }
    } else {
        EXCHANGE_TRACE_FRAME("sendBuffer", frame.data(), frameLen, TraceVisibleBytes(m_protocal.get(), request));
        startCommand(handle);
        rc = SendConverted(handle, &ctx, frame.data(), frameLen, nullptr, nullptr);
        if (rc != OK) return rc;
    }
    pauseAfterPhase();
    return OK;
}

uint32_t BaseAPIEx_WBFKey::readCascade(void* handle, const _deviceContext* ctx, FrameBuffer& buffer,
                                       uint64_t* length) {
    const uint64_t headBytes = m_cascadeConfig.headBytes();
    const std::vector<uint8_t>& last = m_cascadeConfig.m_lastPrefix;
    // The chunks' bodies are joined in the reply buffer itself, behind one
    // head: no second copy of the reply is left behind.
    uint8_t* joined = buffer.room(0, headBytes);
    std::memset(joined, 0, headBytes);
    std::memcpy(joined, last.data(), std::min<uint64_t>(last.size(), headBytes));
    uint64_t joinedLen = headBytes;
    FrameBuffer piece;
    if (!piece.valid()) return HOST_MEMORY;
    // Each chunk is one read with the caller's limit. A read that fails
    // before any chunk came is the transport's to account for; once the
    // answer began, what it still sends is owed.
    bool began = false;
    unsigned emptyInARow = 0;
    const auto fail = [&](uint32_t rc) {
        if (began) oweRest(handle, DevCtx_TransferTimeoutMs(ctx));
        return rc;
    };
    for (;;) {
        uint64_t pieceLen = 0;
        const uint32_t rc = receive(handle, ctx, nullptr, 0, piece, &pieceLen);
        if (rc != OK) return fail(rc);
        began = true;
        if (pieceLen > FrameBuffer::size()) return fail(RECEIVE_DATA_INVALID);
        EXCHANGE_TRACE_FRAME("recvBuffer", piece.data(), pieceLen, kTrvxHeadBytes);
        if (pieceLen == 0) return fail(ARGUMENTBAD);
        if (pieceLen < headBytes) return fail(RECEIVE_DATA_INVALID);
        const bool more = StartsWith(piece.data(), pieceLen, m_cascadeConfig.m_morePrefix);
        if (!more && !StartsWith(piece.data(), pieceLen, m_cascadeConfig.m_lastPrefix)) {
            return fail(RECEIVE_DATA_INVALID);
        }
        emptyInARow = more && pieceLen == headBytes ? emptyInARow + 1 : 0;
        if (emptyInARow > kMaxEmptyChunksInARow) return fail(RECEIVE_DATA_INVALID);
        // A device that keeps sending chunks is not read without end.
        if (joinedLen + (pieceLen - headBytes) > FrameBuffer::size()) return fail(BUFFER_TOO_SMALL);
        std::memcpy(buffer.room(joinedLen, pieceLen - headBytes), piece.data() + headBytes, pieceLen - headBytes);
        joinedLen += pieceLen - headBytes;
        if (!more) break;
    }
    const uint64_t bodyLen = joinedLen - headBytes;
    // The joined head has two length bytes; a longer body cannot be told.
    if (bodyLen > CmdProtocal_WBFKey::kMaxBodyBytes) return fail(RECEIVE_DATA_INVALID);
    joined[last.size()] = static_cast<uint8_t>(bodyLen >> 8);
    joined[last.size() + 1] = static_cast<uint8_t>(bodyLen);
    *length = joinedLen;
    return OK;
}

uint32_t BaseAPIEx_WBFKey::sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                     const CmdControlParam* control, ProtocalParam_WBFKey* param, CmdSet* reply) {
    (void)control;
    std::lock_guard<std::recursive_mutex> command(m_commandMutex);
    if (!m_protocal) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    uint64_t receivedLen = 0;
    if (m_cascade) {
        rc = readCascade(handle, &ctx, received, &receivedLen);
        if (rc != OK) return rc;
    } else {
        rc = receive(handle, &ctx, nullptr, 0, received, &receivedLen);
        if (rc != OK) return rc;
        if (receivedLen > FrameBuffer::size()) return RECEIVE_DATA_INVALID;
    }
    return oweRestOn(handle, DevCtx_TransferTimeoutMs(&ctx),
                     finishReply(crypt, param, received.data(), receivedLen, reply));
}
