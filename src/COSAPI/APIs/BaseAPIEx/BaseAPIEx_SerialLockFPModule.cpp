/*
 * Exchanges packages with a module on a serial line, reading each answer in steps where the
 * earlier bytes tell how much follows. sendInput() reads the sync bytes, then the rest of the
 * head, then the body whose length the head gives, and passes the whole package to the framer.
 * sendCommand() and sendThenReceive() both run sendOutput() and sendInput() through
 * writeThenRead(), under one hold of the port's lock. Only sendCommand() pauses after each half
 * that succeeds.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"

#include <new>

#include "APIs/BaseAPIEx/ExchangeTrace.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "Protocols/CmdProtocal_SerialLockFPModule.h"

namespace {

using Framer = CmdProtocal_SerialLockFPModule;

// Traces show the package head; the payload is blanked.
constexpr uint64_t kVisibleBytes = Framer::kHeadBytes;

}  // namespace

BaseAPIEx_SerialLockFPModule::BaseAPIEx_SerialLockFPModule() {
    // If this allocation fails the framer stays null, and both sendOutput() and sendInput() then
    // return ARGUMENTBAD.
    m_protocal.reset(new (std::nothrow) CmdProtocal_SerialLockFPModule);
}

BaseAPIEx_SerialLockFPModule::~BaseAPIEx_SerialLockFPModule() = default;

uint32_t BaseAPIEx_SerialLockFPModule::sendOutput(void* handle, const _cosDeviceContext* settings,
                                                  const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                                  ProtocalParam_SerialLockFPModule* param, const CmdSet* request) {
    return writeRequest(handle, settings, crypt, param, request, kVisibleBytes, true);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendInput(void* handle, const _cosDeviceContext* settings,
                                                 const CmdCryptParam* crypt, const CmdControlParam* /*control*/,
                                                 ProtocalParam_SerialLockFPModule* param, CmdSet* reply) {
    if (!m_protocal || reply == nullptr) return ARGUMENTBAD;
    // Keeps the reads of one package together when this is called by itself; within a command it
    // only nests in the hold already taken.
    PortHold hold(portLock());
    if (hold.result() != OK) return hold.result();
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer package;
    if (!package.valid()) return HOST_MEMORY;
    // Each of the three reads has the caller's limit, or the transport's own.
    uint64_t syncLen = 0;
    rc = m_protocal->getSyncByteLen(&syncLen);
    if (rc != OK) return rc;
    // A zero length would leave nothing to check, and one above the head size would make the
    // unsigned headRest below wrap to a huge count.
    if (syncLen == 0 || syncLen > Framer::kHeadBytes) return ARGUMENTBAD;
    // Reads go through m_answer so that, after a failure, writeThenRead() can tell from it what
    // the device still owes.
    rc = m_answer.read(handle, ctx, package.room(0, syncLen), syncLen, true);
    if (rc != OK) return rc;
    EXCHANGE_TRACE_FRAME("recvBuffer1", package.data(), syncLen, syncLen);
    // There is no hunt for a later start: one mismatch ends the reply, and the framer's own code
    // is replaced by RECEIVE_DATA_INVALID.
    rc = m_protocal->checkSyncBytes(package.data(), syncLen);
    EXCHANGE_TRACE_CODE("checkSyncBytes", COSCommon_GetCOSReturnString(rc));
    // A reply that does not open with the sync bytes is no package; what
    // follows it on the line goes when the next command is written.
    if (rc != OK) return RECEIVE_DATA_INVALID;

    // Address, identifier and length.
    const uint64_t headRest = Framer::kHeadBytes - syncLen;
    rc = m_answer.read(handle, ctx, package.room(syncLen, headRest), headRest, true);
    if (rc != OK) return rc;
    EXCHANGE_TRACE_FRAME("recvBuffer2", package.data() + syncLen, headRest, headRest);

    // Payload and sum; a 16-bit length always fits the package buffer.
    static_assert(Framer::kHeadBytes + 0xFFFF <= kCmdFrameBufferSize);
    // Valid only now that the head is complete. A length of 3 means three more bytes are read and
    // kHeadBytes + 3 go to unwrapCmd().
    const uint64_t bodyLen = Framer::lengthOf(package.data());
    // With a length of zero nothing more is read, and the framer is left to judge the bare head.
    if (bodyLen > 0) {
        rc = m_answer.read(handle, ctx, package.room(Framer::kHeadBytes, bodyLen), bodyLen, true);
        if (rc != OK) return rc;
        EXCHANGE_TRACE_FRAME("recvBuffer3", package.data() + Framer::kHeadBytes, bodyLen, 0);
    }

    rc = m_protocal->unwrapCmd(crypt, param, package.data(), Framer::kHeadBytes + bodyLen, reply);
    EXCHANGE_TRACE_CODE("unwrapCmd", COSCommon_GetCOSReturnString(rc));
    return rc;
}

uint32_t BaseAPIEx_SerialLockFPModule::sendCommand(void* handle, const _cosDeviceContext* settings,
                                                   const CmdCryptParam* crypt, const CmdControlParam* control,
                                                   ProtocalParam_SerialLockFPModule* param, const CmdSet* request,
                                                   CmdSet* reply) {
    return writeThenRead(
        handle, settings,
        [&] {
            const uint32_t rc = sendOutput(handle, settings, crypt, control, param, request);
            // The pause belongs to the write step, so it passes before the first read and with the
            // port still held; a failed write returns at once.
            if (rc == OK) CommUtil_Sleep(kPauseMs);
            return rc;
        },
        [&] {
            const uint32_t rc = sendInput(handle, settings, crypt, control, param, reply);
            // Still under the port's lock, so another thread's command on this port waits out this
            // pause too.
            if (rc == OK) CommUtil_Sleep(kPauseMs);
            return rc;
        });
}

uint32_t BaseAPIEx_SerialLockFPModule::sendThenReceive(void* handle, const _cosDeviceContext* settings,
                                                       const CmdCryptParam* crypt,
                                                       ProtocalParam_SerialLockFPModule* param, const CmdSet* request,
                                                       CmdSet* reply) {
    // The null control record is harmless because neither half reads it.
    return writeThenRead(
        handle, settings, [&] { return sendOutput(handle, settings, crypt, nullptr, param, request); },
        [&] { return sendInput(handle, settings, crypt, nullptr, param, reply); });
}
