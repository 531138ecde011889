#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"

#include <cstring>
#include <new>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLine.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdProtocal_SerialFPModule.h"
#include "Protocols/ModuleFrame.h"

namespace {

constexpr unsigned int kTraceLevel = 4;

// Frame traces show the header; payload and CRC are blanked, since module
// commands may carry keys, PINs or templates.
void traceFrame(const char* title, const uint8_t* frame, uint64_t len, uint64_t keep) {
    std::vector<uint8_t> shown(frame, frame + len);
    if (keep < len) std::memset(shown.data() + keep, 0, len - keep);
    COSAPI_LOG_DATA(kTraceLevel, title, shown.data(), shown.size());
}

uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule() { m_protocal.reset(new (std::nothrow) CmdProtocal_SerialFPModule); }

BaseAPIEx_SerialFPModule::~BaseAPIEx_SerialFPModule() = default;

uint32_t BaseAPIEx_SerialFPModule::huntSync(void* handle, const _deviceContext& ctx, uint8_t* buffer,
                                            uint64_t syncLen) {
    uint64_t matched = 0;
    uint64_t mismatches = 0;
    while (matched < syncLen) {
        uint8_t byte = 0;
        const uint32_t rc = m_answer.read(handle, ctx, &byte, 1, true);
        if (rc != OK) return rc;
        if (traceEnabled()) COSAPI_LOG(kTraceLevel, "sync byte %zu = 0x%x", static_cast<size_t>(matched), byte);
        if (m_protocal->checkSyncByte(byte, matched) == OK) {
            buffer[matched++] = byte;
            continue;
        }
        ++mismatches;
        if (traceEnabled()) {
            COSAPI_LOG(kTraceLevel, "sync byte error, retry, retry_count = %zu/%zu", static_cast<size_t>(mismatches),
                       static_cast<size_t>(kMaxSyncMismatches));
        }
        // A line that never shows the sync bytes carries no frame.
        if (mismatches >= kMaxSyncMismatches) return RECEIVE_DATA_INVALID;
        // The byte that broke a partial match may itself open the frame
        // (EF EF 01 FF FF).
        matched = 0;
        if (m_protocal->checkSyncByte(byte, 0) == OK) buffer[matched++] = byte;
    }
    return OK;
}

uint32_t BaseAPIEx_SerialFPModule::sendOutput(void* handle, const _cosDeviceContext* settings,
                                              const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                              ProtocalParam_SerialFPModule* param, const CmdSet* request) {
    if (!m_protocal || request == nullptr) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Output, &ctx);
    if (rc != OK) return rc;

    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, param, request, frame, &frameLen);
    if (traceEnabled()) COSAPI_LOG(kTraceLevel, "wrapCmd return %s", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;
    if (traceEnabled()) traceFrame("sendBuffer", frame.data(), frameLen, ModuleFrame::kHeaderBytes);

    uint64_t none = 0;
    rc = transfer(handle, &ctx, frame.data(), frameLen, nullptr, &none);
    if (traceEnabled()) COSAPI_LOG(kTraceLevel, "DeviceIo_SendCmd_Ex return %s", COSCommon_GetCOSReturnString(rc));
    return rc;
}

uint32_t BaseAPIEx_SerialFPModule::sendInput(void* handle, const _cosDeviceContext* settings,
                                             const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                             ProtocalParam_SerialFPModule* param, CmdSet* reply) {
    if (!m_protocal || reply == nullptr) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer frame;
    if (!frame.valid()) return HOST_MEMORY;

    uint64_t syncLen = 0;
    rc = m_protocal->getSyncByteLen(&syncLen);
    if (rc != OK) return rc;
    if (syncLen == 0 || syncLen > ModuleFrame::kHeaderBytes) return ARGUMENTBAD;
    // Every read has the caller's limit, or the transport's own.
    rc = huntSync(handle, ctx, frame.room(0, syncLen), syncLen);
    if (rc != OK) return rc;

    // The rest of the header: the 00 byte, the flag and the payload length.
    const uint64_t headerRest = ModuleFrame::kHeaderBytes - syncLen;
    rc = m_answer.read(handle, ctx, frame.room(syncLen, headerRest), headerRest, true);
    if (rc != OK) return rc;
    if (traceEnabled()) COSAPI_LOG_DATA(kTraceLevel, "recvBuffer2", frame.data() + syncLen, headerRest);

    // Payload and CRC; a 16-bit length always fits the frame buffer.
    const uint64_t bodyLen = readBe16(frame.data() + 6) + ModuleFrame::kCrcBytes;
    static_assert(ModuleFrame::kHeaderBytes + ModuleFrame::kMaxPayloadBytes + ModuleFrame::kCrcBytes <=
                  kCmdFrameBufferSize);
    rc = m_answer.read(handle, ctx, frame.room(ModuleFrame::kHeaderBytes, bodyLen), bodyLen, true);
    if (rc != OK) return rc;
    if (traceEnabled()) traceFrame("recvBuffer3", frame.data() + ModuleFrame::kHeaderBytes, bodyLen, 0);

    rc = m_protocal->unwrapCmd(crypt, param, frame.data(), ModuleFrame::kHeaderBytes + bodyLen, reply);
    if (traceEnabled()) COSAPI_LOG(kTraceLevel, "unwrapCmd return %s", COSCommon_GetCOSReturnString(rc));
    return rc;
}

uint32_t BaseAPIEx_SerialFPModule::tryCommand(void* handle, const _cosDeviceContext* settings,
                                              const CmdCryptParam* crypt, const CmdControlParam* control,
                                              ProtocalParam_SerialFPModule* param, const CmdSet* request,
                                              CmdSet* reply) {
    m_answer.start();
    uint32_t rc = sendOutput(handle, settings, crypt, control, param, request);
    if (rc != OK) return rc;
    CommUtil_Sleep(kPauseMs);
    rc = sendInput(handle, settings, crypt, control, param, reply);
    if (rc == OK) CommUtil_Sleep(kPauseMs);
    return rc;
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* handle, const _cosDeviceContext* settings,
                                               const CmdCryptParam* crypt, const CmdControlParam* control,
                                               ProtocalParam_SerialFPModule* param, const CmdSet* request,
                                               CmdSet* reply) {
    // Module frames on a line carry no tag: an answer that failed leaves
    // owed what the module still has to send, and the next command drops it.
    m_afterTimedOutTry = false;
    const uint32_t rc = tryCommand(handle, settings, crypt, control, param, request, reply);
    return m_answer.oweOn(handle, DevCtx_TransferTimeoutMs(settings), rc);
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void* handle, const _cosDeviceContext* settings,
                                               const CmdCryptParam* crypt, const CmdControlParam* control,
                                               ProtocalParam_SerialFPModule* param, const CmdSet_SModule* request,
                                               CmdSet_SModule* reply, RecvParser_SModule* parser) {
    m_afterTimedOutTry = false;
    if (parser == nullptr) return ARGUMENTBAD;
    int transientRetries = 0;
    int busyRetries = 0;
    // A try is the same command again, at once: the late answer of a try
    // that timed out answers the next try, and nothing is dropped between
    // them. What the tries leave unanswered stays owed when the command
    // returns.
    SerialAnswer::Left unanswered = SerialAnswer::Left::Nothing;
    const uint64_t limitMs = DevCtx_TransferTimeoutMs(settings);
    const auto finish = [&](uint32_t rc) {
        SerialAnswer::oweTries(handle, unanswered, m_answer.left(rc), limitMs);
        return rc;
    };
    for (;;) {
        const uint32_t rc = tryCommand(handle, settings, crypt, control, param, request, reply);
        if (rc == CRYPTO_FAIL || rc == DEV_TIMEOUT) {
            if (transientRetries == kMaxTransientRetries) return finish(rc);
            ++transientRetries;
            // A cipher failure's reply came whole: only a try that timed
            // out leaves an answer to come.
            if (rc == DEV_TIMEOUT) {
                unanswered = SerialAnswer::worse(unanswered, m_answer.left(rc));
                m_afterTimedOutTry = true;
            }
            continue;
        }
        if (rc == OK && RecvParser_SModule::receiveData2COSRet(reply->m_status) == DEV_FP_RETRY) {
            // After the last try the module's answer stands as it is.
            if (busyRetries == kMaxBusyRetries) return finish(OK);
            ++busyRetries;
            const uint32_t reset = reply->resetInData();
            if (reset != OK) {
                SerialAnswer::oweTries(handle, unanswered, SerialAnswer::Left::Nothing, limitMs);
                return reset;
            }
            continue;
        }
        return finish(rc);
    }
}
