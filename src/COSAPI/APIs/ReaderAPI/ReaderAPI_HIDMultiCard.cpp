/*
 * Drives the card slots of a HID reader with one request and one reply per operation. The public
 * methods check the objects and their arguments, then hand a command code, the slot and any data
 * to command, which composes the frame, exchanges it, maps the status word and copies the reply
 * out. The resets answer NOT_SUPPORTED without reaching it.
 */
#include "APIs/ReaderAPI/ReaderAPI_HIDMultiCard.h"

#include <cstring>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "Protocols/CmdSet_Reader.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

constexpr uint8_t kPowerOn = 0x20;
constexpr uint8_t kSendApdu = 0x22;
constexpr uint8_t kPowerOff = 0x24;
constexpr uint8_t kNoParameter = 0x00;
// The frame's length byte.
constexpr size_t kMaxFrameData = 0xFF;

}  // namespace

// The nothrow allocation leaves m_private null on failure; the slot operations then answer
// API_PRIVATE_INVALID.
ReaderAPI_HIDMultiCard::ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

ReaderAPI_HIDMultiCard::~ReaderAPI_HIDMultiCard() = default;

uint32_t ReaderAPI_HIDMultiCard::command(void* handle, const _cosDeviceContext* settings, uint8_t code, size_t slot,
                                         const uint8_t* data, size_t dataLen, uint8_t* out, size_t* outLen) {
    ProtocalParam_HIDKey param;
    CmdSet_Reader request;
    CmdSet_Reader reply;
    uint32_t rc = request.compose(code, static_cast<uint8_t>(slot), kNoParameter, data, dataLen);
    if (rc != OK) return rc;
    // Without a length pointer the reply keeps no buffer: only its length
    // and status word come back.
    if (outLen != nullptr) {
        rc = reply.resetInData();
        if (rc != OK) return rc;
    }
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    // The status word is judged before any output, so a refused command leaves out and *outLen as
    // they were.
    rc = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
    if (rc != OK || outLen == nullptr) return rc;
    // A null buffer asks for the length; a short one gets nothing and keeps
    // its capacity.
    if (out == nullptr) {
        *outLen = reply.m_inDataLen;
        return OK;
    }
    // The command has already run by now: a 20-byte answer for a 10-byte buffer is dropped, and a
    // retry sends the command again.
    if (*outLen < reply.m_inDataLen) return BUFFER_TOO_SMALL;
    // The length test keeps memcpy from being called for an empty reply.
    if (reply.m_inDataLen > 0) std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *outLen = reply.m_inDataLen;
    return OK;
}

uint32_t ReaderAPI_HIDMultiCard::powerOn(void* handle, const _cosDeviceContext* settings, size_t slot, uint8_t* atr,
                                         size_t* atrLen) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    // atr itself may be null: the slot is still powered on, and only the answer's length is
    // returned.
    if (atrLen == nullptr) return ARGUMENTBAD;
    return command(handle, settings, kPowerOn, slot, nullptr, 0, atr, atrLen);
}

uint32_t ReaderAPI_HIDMultiCard::powerOff(void* handle, const _cosDeviceContext* settings, size_t slot) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    // No output is wanted, so the null length pointer makes command return right after the status
    // word.
    return command(handle, settings, kPowerOff, slot, nullptr, 0, nullptr, nullptr);
}

uint32_t ReaderAPI_HIDMultiCard::sendAPDU(void* handle, const _cosDeviceContext* settings, size_t slot,
                                          const uint8_t* apdu, size_t apduLen, uint8_t* resp, size_t* respLen) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    if (apdu == nullptr || respLen == nullptr || apduLen == 0) return ARGUMENTBAD;
    // The length byte would carry only the low 8 bits of a longer APDU.
    if (apduLen > kMaxFrameData) return DATA_LEN_ERROR;
    // 255 bytes is the longest APDU that gets here; 256 would read as 0 in the length byte.
    return command(handle, settings, kSendApdu, slot, apdu, apduLen, resp, respLen);
}

uint32_t ReaderAPI_HIDMultiCard::warmReset(void*, const _cosDeviceContext*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}

uint32_t ReaderAPI_HIDMultiCard::coldReset(void*, const _cosDeviceContext*, size_t, uint8_t*, size_t*) {
    return NOT_SUPPORTED;
}
