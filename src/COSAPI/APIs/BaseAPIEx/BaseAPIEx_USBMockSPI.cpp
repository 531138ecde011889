/*
 * Carries a command to the USB bridge and its answer back as two separate transport calls.
 * sendOutput wraps the request into a frame and sends it; sendInput makes a call with no command
 * bytes and unwraps what arrives into the reply. Both use the protocol object made in the
 * constructor and turn transport codes into library codes before returning. sendCommand does not
 * join them, so the caller runs sendOutput first and then sendInput.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_USBMockSPI.h"

#include <new>

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "DeviceIo/DeviceIo.h"

namespace {
// What a trace dump shows: the opcode and the length or value after it.
constexpr uint64_t kTraceVisibleBytes = 3;
}  // namespace

BaseAPIEx_USBMockSPI::BaseAPIEx_USBMockSPI() { m_protocal.reset(new (std::nothrow) CmdProtocal_USBMockSPI); }

BaseAPIEx_USBMockSPI::~BaseAPIEx_USBMockSPI() = default;

uint32_t BaseAPIEx_USBMockSPI::sendCommand(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                           const CmdControlParam*, ProtocalParam_USBMockSPI*, const CmdSet*,
                                           CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_USBMockSPI::sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                          const CmdControlParam*, ProtocalParam_USBMockSPI* param,
                                          const CmdSet* request) {
    // m_protocal is null when the constructor's allocation failed; param is passed on to the
    // wrapping unchecked.
    if (!m_protocal || request == nullptr) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Output, &ctx);
    if (rc != OK) return rc;
    FrameBuffer frame;
    uint64_t frameLen = 0;
    rc = wrapInto(crypt, param, request, frame, &frameLen);
    EXCHANGE_TRACE_CODE("wrapCmd", COSCommon_GetCOSReturnString(rc));
    if (rc != OK) return rc;
    EXCHANGE_TRACE_FRAME("sendBuffer", frame.data(), frameLen, kTraceVisibleBytes);
    FrameBuffer answer;  // handed to the transport, never read
    // Checked before startCommand, so running out of memory here returns with nothing sent.
    if (!answer.valid()) return HOST_MEMORY;
    // An operation the bridge does not answer is a whole command too.
    startCommand(handle);
    // answerLen goes in as the room available and comes back as the transport's count, which
    // nothing here examines after the call.
    rc = answer.fill(FrameBuffer::size(), [&](uint8_t* out, uint64_t* outLen) {
        uint32_t answerLen = static_cast<uint32_t>(*outLen);
        const uint32_t sent = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, frame.data(),
                                                  static_cast<uint32_t>(frameLen), out, &answerLen);
        *outLen = answerLen;
        return sent;
    });
    EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(rc));
    // rc is still the transport's own code at this point, so it is compared with 0 and converted,
    // and only then returned.
    return rc == 0 ? OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t BaseAPIEx_USBMockSPI::sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                         const CmdControlParam*, ProtocalParam_USBMockSPI* param, CmdSet* reply) {
    if (!m_protocal || reply == nullptr) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer received;
    if (!received.valid()) return HOST_MEMORY;
    uint64_t receivedLen = 0;
    // The null pointer and zero length mean no command bytes go out with this call. The count is
    // also stored in receivedLen, because the unwrapping after the lambda needs it.
    rc = received.fill(FrameBuffer::size(), [&](uint8_t* out, uint64_t* outLen) {
        uint32_t length = static_cast<uint32_t>(*outLen);
        const uint32_t got = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, nullptr, 0, out, &length);
        *outLen = receivedLen = length;
        return got;
    });
    EXCHANGE_TRACE_CODE("DeviceIo_SendCmd_Ex", COSCommon_GetDeviceReturnString(rc));
    if (rc != 0) return COSCommon_DeviceIoRetConvert(rc);
    // The count is the transport's own report; one larger than the buffer would let the trace and
    // unwrapCmd read past its end.
    if (receivedLen > FrameBuffer::size()) return RECEIVE_DATA_INVALID;
    EXCHANGE_TRACE_FRAME("recvBuffer", received.data(), receivedLen, kTraceVisibleBytes);
    rc = m_protocal->unwrapCmd(crypt, param, received.data(), receivedLen, reply);
    EXCHANGE_TRACE_CODE("unwrapCmd", COSCommon_GetCOSReturnString(rc));
    return rc;
}
