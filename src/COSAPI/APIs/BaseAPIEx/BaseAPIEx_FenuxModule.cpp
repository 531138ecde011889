/*
 * Runs a module command as two transfers: sendOutput wraps and sends the request, then sendInput
 * wraps a second command, transfers it and unwraps the bytes that come back. sendCommand chains
 * the two and stops at the first failure. Each phase works on its own copy of the parameter
 * record, so nothing done to it reaches the other phase or the caller.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"

#include <new>

#include "APIs/BaseAPIEx/ExchangeTrace.h"

namespace {

// The phase's own copy of the caller's record (a zero record when none).
ProtocalParam_FenuxModule phaseRecord(const ProtocalParam_FenuxModule* param, uint8_t writeFlag) {
    ProtocalParam_FenuxModule copy;
    if (param != nullptr) copy = *param;
    copy.m_writeFlag = writeFlag;
    return copy;
}

}  // namespace

BaseAPIEx_FenuxModule::BaseAPIEx_FenuxModule() { m_protocal.reset(new (std::nothrow) CmdProtocal_FenuxModule); }

BaseAPIEx_FenuxModule::~BaseAPIEx_FenuxModule() = default;

uint32_t BaseAPIEx_FenuxModule::sendCommand(void* handle, const _cosDeviceContext* settings,
                                            const CmdCryptParam* crypt, const CmdControlParam* control,
                                            const ProtocalParam_FenuxModule* param, const CmdSet* request,
                                            CmdSet* reply) {
    // The lock is recursive because sendOutput and sendInput take it again on this thread; holding
    // it here keeps it closed between the two phases.
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    const uint32_t rc = sendOutput(handle, settings, crypt, control, param, request);
    if (rc != OK) return rc;
    return sendInput(handle, settings, crypt, control, param, reply);
}

uint32_t BaseAPIEx_FenuxModule::sendOutput(void* handle, const _cosDeviceContext* settings,
                                           const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                           const ProtocalParam_FenuxModule* param, const CmdSet* request) {
    if (!m_protocal || request == nullptr) return ARGUMENTBAD;
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    ProtocalParam_FenuxModule record = phaseRecord(param, 1);
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Output, &ctx);
    if (rc != OK) return rc;
    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, &record, request, frame, &frameLen);
    EXCHANGE_TRACE_CODE("wrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;
    // The command block and the module frame's head; the payload is blanked.
    EXCHANGE_TRACE_FRAME("sendBuffer", frame.data(), frameLen, CmdProtocal_FenuxModule::kRequestHeadBytes + 9);
    // What this transfer returns is dropped with the buffer; the module's answer is fetched by
    // sendInput.
    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    uint64_t receivedLen = FrameBuffer::size();
    // Only the write phase starts a command; sendInput reads the answer to the one started here.
    startCommand(handle);
    return transfer(handle, &ctx, frame.data(), frameLen, received, &receivedLen);
}

// Called by itself, this holds the lock for the read only, so a caller that splits a command must
// keep other threads from sending in between.
uint32_t BaseAPIEx_FenuxModule::sendInput(void* handle, const _cosDeviceContext* settings,
                                          const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                          const ProtocalParam_FenuxModule* param, CmdSet* reply) {
    if (!m_protocal || reply == nullptr) return ARGUMENTBAD;
    std::lock_guard<std::recursive_mutex> lock(m_commandLock);
    ProtocalParam_FenuxModule record = phaseRecord(param, 0);
    uint64_t readLen = record.m_hasReadLen != 0 ? record.m_readLen : ProtocalParam_FenuxModule::kDefaultReadLen;
    // The answer lands in one frame buffer.
    if (readLen > FrameBuffer::size()) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer request;
    uint64_t requestLen = 0;
    // reply serves twice: as the command set wrapped for the read request, with the write flag at
    // 0, and later as the target of unwrapCmd.
    rc = wrapInto(crypt, &record, reply, request, &requestLen);
    if (rc != OK) return rc;
    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    // readLen goes in as the length wanted and is passed by address, so unwrapCmd gets the value
    // transfer leaves in it.
    rc = transfer(handle, &ctx, request.data(), requestLen, received, &readLen);
    if (rc != OK) return rc;
    EXCHANGE_TRACE_FRAME("recvBuffer", received.data(), readLen, 9);
    return m_protocal->unwrapCmd(crypt, &record, received.data(), readLen, reply);
}
