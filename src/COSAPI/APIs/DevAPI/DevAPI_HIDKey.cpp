/*
 * Serves the HID keys by composing one command per operation, sending it through HidApdu_Send and
 * copying out the reply. Objects and arguments are checked before anything is sent, and a reply's
 * length is checked before its bytes are used. sendCommand differs: it forwards the caller's own
 * bytes through the base class.
 */
#include "APIs/DevAPI/DevAPI_HIDKey.h"

#include <cstring>

#include "APIs/BaseAPIEx/HidApdu.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"

DevAPI_HIDKey::DevAPI_HIDKey(BaseAPIEx_HIDKey* baseAPI) : DevAPI_HIDKeyBase(baseAPI, kDevInfoSerialNumber) {}

uint32_t DevAPI_HIDKey::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                      _COSAPI_DevInfo* info) {
    uint32_t rc = checkInfoRequest(mask, info);
    if (rc != OK) return rc;
    // An empty mask is a valid request and succeeds without a command.
    if ((mask & kDevInfoSerialNumber) == 0) return OK;
    CmdSet_UKeyEx request;
    CmdSet_UKeyEx reply;
    rc = request.compose(0x80, 0x30, 0x00, 0x00, kInfoLe);
    if (rc != OK) return rc;
    rc = HidApdu_Send(m_baseAPI, handle, settings, request, reply);
    if (rc != OK) return rc;
    // The last serial byte is at index 9 + 8 - 1 = 16, so 16 bytes are refused and 17 are enough.
    if (reply.m_inDataLen <= kSerialOffset + kSerialBytes - 1) return RECEIVE_DATA_INVALID;
    // Cleared only once the reply has passed, so a failed request leaves the field as it was.
    // Bytes after the eighth stay zero.
    std::memset(info->serialNumber, 0, sizeof info->serialNumber);
    std::memcpy(info->serialNumber, reply.m_inData + kSerialOffset, kSerialBytes);
    return OK;
}

uint32_t DevAPI_HIDKey::writeSN(void* handle, const _cosDeviceContext* settings, const uint8_t* serialNumber,
                                size_t length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (serialNumber == nullptr) return ARGUMENTBAD;
    CmdSet_UKey request;
    CmdSet_UKey reply;
    rc = request.compose(0x80, 0x38, 0x00, 0x00, serialNumber, length);
    if (rc != OK) return rc;
    return HidApdu_Send(m_baseAPI, handle, settings, request, reply);
}

uint32_t DevAPI_HIDKey::getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t* length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (out == nullptr || length == nullptr) return ARGUMENTBAD;
    CmdSet_UKey request;
    CmdSet_UKey reply;
    // The typed zero is passed where getDeviceInfo passes kInfoLe; the reply then decides how many
    // bytes are copied.
    rc = request.compose(0x00, 0xFA, 0x00, 0x00, uint64_t{0});
    if (rc != OK) return rc;
    rc = HidApdu_Send(m_baseAPI, handle, settings, request, reply);
    if (rc != OK) return rc;
    // On entry *length is the room in out. When that is too small it stays unchanged, and a retry
    // sends the command again.
    if (reply.m_inDataLen > *length) return BUFFER_TOO_SMALL;
    std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *length = reply.m_inDataLen;
    return OK;
}

uint32_t DevAPI_HIDKey::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                    size_t inLength, uint8_t* out, size_t* outLength) {
    return passThrough<ProtocalParam_HIDKey>(handle, settings, in, inLength, out, outLength);
}
