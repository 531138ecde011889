/*
 * Reads up to three items of a HID module key, each with its own APDU, and writes them into the
 * caller's record. getDeviceInfo checks the request, then takes the chosen groups in a fixed
 * order; ask composes and sends each APDU, and the reply length is checked before its bytes are
 * copied.
 */
#include "APIs/DevAPI/DevAPI_ModuleKey.h"

#include <cstring>

#include "APIs/BaseAPIEx/HidApdu.h"
#include "Protocols/CmdSet_UKeyEx.h"

DevAPI_ModuleKey::DevAPI_ModuleKey(BaseAPIEx_HIDKey* baseAPI)
    : DevAPI_HIDKeyBase(baseAPI, kDevInfoSerialNumber | kDevInfoStateWord | kDevInfoFirmwareVersion) {}

uint32_t DevAPI_ModuleKey::ask(void* handle, const _cosDeviceContext* settings, uint8_t cla, uint8_t ins,
                               CmdSet_UKeyEx& reply) {
    CmdSet_UKeyEx request;
    const uint32_t rc = request.compose(cla, ins, 0x00, 0x00, uint64_t{0});
    if (rc != OK) return rc;
    return HidApdu_Send(m_baseAPI, handle, settings, request, reply);
}

uint32_t DevAPI_ModuleKey::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                         _COSAPI_DevInfo* info) {
    uint32_t rc = checkInfoRequest(mask, info);
    if (rc != OK) return rc;

    // Groups are written as they arrive, so a failure in a later one returns an error with the
    // earlier ones already filled in.
    if ((mask & kDevInfoStateWord) != 0) {
        CmdSet_UKeyEx reply;
        rc = ask(handle, settings, 0x80, 0x3A, reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen < kStateWordBytes) return RECEIVE_DATA_INVALID;
        const uint8_t* b = reply.m_inData;
        // The word arrives low byte first: the bytes 01 02 00 00 give 0x00000201.
        info->stateWord = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    if ((mask & kDevInfoSerialNumber) != 0) {
        CmdSet_UKeyEx reply;
        rc = ask(handle, settings, 0x80, 0x39, reply);
        if (rc != OK) return rc;
        // Eight bytes are stored; a shorter serial would leave stale bytes
        // in the record.
        if (reply.m_inDataLen > kSerialMaxBytes || reply.m_inDataLen < kSerialStoredBytes) return RECEIVE_DATA_INVALID;
        // Replies of 8 to 32 bytes are accepted, but a 16-byte serial keeps only its first 8
        // bytes.
        std::memcpy(info->serialNumber, reply.m_inData, kSerialStoredBytes);
    }
    if ((mask & kDevInfoFirmwareVersion) != 0) {
        CmdSet_UKeyEx reply;
        rc = ask(handle, settings, 0xFE, 0x77, reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen > kVersionMaxBytes) return RECEIVE_DATA_INVALID;
        std::memcpy(info->firmwareVersion, reply.m_inData, reply.m_inDataLen);
        // The limit of 127 puts the terminator at index 127 at the latest, so the field needs 128
        // bytes.
        info->firmwareVersion[reply.m_inDataLen] = '\0';
    }
    return OK;
}
