/*
 * Sends one request over the serial port, gathers the reply until the end byte arrives, and gives
 * the gathered bytes to the protocol object to unwrap into the caller's set. The constructor
 * supplies that protocol object, and sendInput refuses to run without it. sendCommand hands the
 * two halves to writeThenRead as callbacks, so each can also be called on its own.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_SerialRAQ.h"

#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "Protocols/CmdProtocal_SerialRAQ.h"

// A failed allocation leaves m_protocal null instead of throwing; sendInput then answers
// ARGUMENTBAD.
BaseAPIEx_SerialRAQ::BaseAPIEx_SerialRAQ() { m_protocal.reset(new (std::nothrow) CmdProtocal_SerialRAQ); }

BaseAPIEx_SerialRAQ::~BaseAPIEx_SerialRAQ() = default;

uint32_t BaseAPIEx_SerialRAQ::sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                         const CmdControlParam* /*control*/, ProtocalParam_SerialRAQ* param,
                                         const CmdSet* request) {
    return writeRequest(handle, settings, crypt, param, request, 0, false);
}

uint32_t BaseAPIEx_SerialRAQ::sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                        const CmdControlParam* /*control*/, ProtocalParam_SerialRAQ* param,
                                        CmdSet* reply) {
    if (!m_protocal || reply == nullptr) return ARGUMENTBAD;
    // Stays in scope through the read loop and the unwrapping; a failed hold returns before a byte
    // is read.
    PortHold hold(portLock());
    if (hold.result() != OK) return hold.result();
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Input, &ctx);
    if (rc != OK) return rc;
    FrameBuffer line;
    if (!line.valid()) return HOST_MEMORY;
    // A byte at a time, each with the caller's limit, so that the read
    // stops at the line feed and leaves later bytes on the line.
    for (uint64_t received = 0; received < FrameBuffer::size();) {
        rc = m_answer.read(handle, ctx, line.room(received, 1), 1, false);
        if (rc != OK) return rc;
        // The end byte is counted before unwrapping: four bytes and the end byte are passed on
        // with length 5.
        if (line.data()[received++] == CmdProtocal_SerialRAQ::kEnd) {
            return m_protocal->unwrapCmd(crypt, param, line.data(), received, reply);
        }
    }
    // The buffer filled with no end byte in it, so what was read is dropped without being
    // unwrapped.
    return RECEIVE_DATA_INVALID;
}

uint32_t BaseAPIEx_SerialRAQ::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                          const CmdControlParam* /*control*/, ProtocalParam_SerialRAQ* param,
                                          const CmdSet* request, CmdSet* reply) {
    return writeThenRead(
        handle, settings, [&] { return sendOutput(handle, settings, crypt, nullptr, param, request); },
        [&] { return sendInput(handle, settings, crypt, nullptr, param, reply); });
}
