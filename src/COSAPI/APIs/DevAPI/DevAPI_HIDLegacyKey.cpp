/*
 * Reads the serial number of the older HID keys and forwards raw commands, both with the legacy
 * report parameters. The request and the serial's position match DevAPI_HIDKey, whose constants it
 * uses, but the number is stored as text instead of raw bytes.
 */
#include "APIs/DevAPI/DevAPI_HIDLegacyKey.h"

#include "APIs/BaseAPIEx/HidApdu.h"
#include "APIs/DevAPI/DevAPI_HIDKey.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/ProtocalParam_HIDLegacyKey.h"

DevAPI_HIDLegacyKey::DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* baseAPI)
    : DevAPI_HIDKeyBase(baseAPI, kDevInfoSerialNumber) {}

uint32_t DevAPI_HIDLegacyKey::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
    uint32_t rc = checkInfoRequest(mask, info);
    if (rc != OK) return rc;
    if ((mask & kDevInfoSerialNumber) == 0) return OK;
    CmdSet_UKey request;
    CmdSet_UKey reply;
    rc = request.compose(0x80, 0x30, 0x00, 0x00, DevAPI_HIDKey::kInfoLe);
    if (rc != OK) return rc;
    // The template argument has to be named; without it the call would use the parameters
    // DevAPI_HIDKey sends with.
    rc = HidApdu_Send<ProtocalParam_HIDLegacyKey>(m_baseAPI, handle, settings, request, reply);
    if (rc != OK) return rc;
    // Seventeen bytes are needed, since the serial ends at index 16.
    if (reply.m_inDataLen <= DevAPI_HIDKey::kSerialOffset + DevAPI_HIDKey::kSerialBytes - 1) return UNKOWN;
    // Limits the text to the field's size; 8 bytes give 16 hex digits.
    size_t room = sizeof info->serialNumber;
    rc = CommUtil_Hex2String(reply.m_inData + DevAPI_HIDKey::kSerialOffset, DevAPI_HIDKey::kSerialBytes,
                             info->serialNumber, &room, 1);
    return rc == 0 ? OK : COSCommon_CommUtilRetConvert(rc);
}

uint32_t DevAPI_HIDLegacyKey::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                          size_t inLength, uint8_t* out, size_t* outLength) {
    return passThrough<ProtocalParam_HIDLegacyKey>(handle, settings, in, inLength, out, outLength);
}
