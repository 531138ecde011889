/*
 * Sends raw bytes through the serial exchange and copies the answer to the caller. Both command
 * entry points check their pointers, choose a read capacity and meet in exchange(), which relies
 * on those checks and does not repeat them. initdevice prepares the exchange's lock under the
 * device name.
 */
#include "APIs/DevAPI/serial/DevAPI_SerialSimple.h"

#include <algorithm>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "Protocols/CmdSet_BinStream.h"

DevAPI_SerialSimple::DevAPI_SerialSimple(BaseAPIEx_SerialSimple* baseAPI) : m_baseAPI(baseAPI) {}

DevAPI_SerialSimple::~DevAPI_SerialSimple() = default;

uint32_t DevAPI_SerialSimple::getSupportedDevInfo(uint32_t*) { return NOT_SUPPORTED; }

uint32_t DevAPI_SerialSimple::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_SerialSimple::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName, size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(deviceName, length);
}

uint32_t DevAPI_SerialSimple::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                          size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The read capacity does not depend on *outLength here; the caller's buffer comes into play
    // only at the final copy.
    return exchange(handle, settings, in, inLength, kCmdFrameBufferSize, out, outLength);
}

uint32_t DevAPI_SerialSimple::sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                                            const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    // This check must stay ahead of the capacity calculation, which reads *outLength. With
    // *outLength 64 the capacity is 64; with 200,000 it is cut to 102,400.
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (type != kCmdSetRaw) return NOT_SUPPORTED;
    // Never more than the reply buffer holds.
    const uint64_t capacity = std::min<uint64_t>(*outLength, kCmdFrameBufferSize);
    return exchange(handle, settings, in, inLength, capacity, out, outLength);
}

uint32_t DevAPI_SerialSimple::exchange(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                       size_t inLength, uint64_t capacity, uint8_t* out, size_t* outLength) {
    CmdSet_BinStream request;
    CmdSet_BinStream reply;
    uint32_t rc = request.compose(in, inLength);
    if (rc != OK) return rc;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    // m_inDataLen has two roles: it carries the capacity into the exchange and is read afterwards
    // as the answer's length. It is set after resetInData so that the reset cannot replace it.
    reply.m_inDataLen = capacity;
    rc = m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, nullptr, &request, &reply);
    if (rc != OK) return rc;
    return ModuleSteps::copyOut(reply.m_inData, reply.m_inDataLen, out, outLength);
}
