/*
 * Turns fingerprint requests into single key commands and unpacks the replies into caller buffers.
 * The public methods run checkObjects first, then check the remaining arguments, and send through
 * sendCase2 or sendCase3, whose return code is passed on. The two export calls share one helper
 * and the two import calls another, differing just in the instruction byte. Replies live in local
 * CmdSet_UKeyEx objects, so no result is kept between calls.
 */
#include "APIs/FPAPI/FPAPI_ModuleKey.h"

#include <cstring>

#include "Protocols/CmdSet_UKeyEx.h"

FPAPI_ModuleKey::FPAPI_ModuleKey(BaseAPIEx_HIDKey* baseAPI) : FPAPI_HIDKeyBase(baseAPI, kIdBytes) {}

// Unlike the public methods, this hook and sendVerify do not call checkObjects themselves.
uint32_t FPAPI_ModuleKey::sendEnroll(void* handle, const _cosDeviceContext* settings) {
    CmdSet_UKeyEx reply;
    return sendCase2(handle, settings, kInsEnroll, 0x00, 0x00, 0, reply);
}

uint32_t FPAPI_ModuleKey::sendVerify(void* handle, const _cosDeviceContext* settings) {
    CmdSet_UKeyEx reply;
    return sendCase2(handle, settings, kInsVerify, 0x00, 0x00, 0, reply);
}

// Works in two exchanges: pollState must return OK before the match list is requested, and any
// other code goes straight back to the caller.
uint32_t FPAPI_ModuleKey::getVerifyFPState(void* handle, const _cosDeviceContext* settings,
                                           const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult* results,
                                           size_t* count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    rc = pollState(handle, settings, 0);
    if (rc != OK) return rc;
    CmdSet_UKeyEx reply;
    rc = sendCase2(handle, settings, kInsState, 0x01, 0x00, 0, reply);
    if (rc != OK) return rc;
    // Integer division drops an incomplete tail: 70 bytes give n = 2 and the last 6 are ignored.
    // An empty reply gives a count of 0 and OK.
    const size_t n = reply.m_inDataLen / kIdBytes;
    // A size query still costs both exchanges, since the number is known only from the reply.
    if (results == nullptr) {
        *count = n;
        return OK;
    }
    // Nothing is written to results here; the caller gets the needed number and can retry with a
    // larger array.
    if (*count < n) {
        *count = n;
        return BUFFER_TOO_SMALL;
    }
    for (size_t j = 0; j < n; ++j) {
        // If record j fails, the j records before it are already filled and *count still holds the
        // caller's capacity.
        rc = COSAPI_InitFPRecord_Data(&results[j].record, reply.m_inData + j * kIdBytes, kIdBytes);
        if (rc != OK) return rc;
    }
    *count = n;
    return OK;
}

uint32_t FPAPI_ModuleKey::abortFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    CmdSet_UKeyEx reply;
    return sendCase2(handle, settings, kInsAbort, 0x00, 0x00, 0, reply);
}

uint32_t FPAPI_ModuleKey::deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                                   size_t count) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    CmdSet_UKeyEx reply;
    // A null list selects the form without an index or data, and count is then not looked at.
    if (records == nullptr) return sendCase2(handle, settings, kInsDelete, 0x00, 0x00, 0, reply);
    // The index travels as one data byte.
    if (count != 1 || records[0].type != kFPRecordIndex || records[0].index > 0xFF) return ARGUMENTBAD;
    const uint8_t index = static_cast<uint8_t>(records[0].index);
    // The parameter byte is one above the slot while the data byte is the slot itself: index 4
    // sends 0x05 and the data byte 0x04.
    return sendCase3(handle, settings, kInsDelete, 0x01, static_cast<uint8_t>(index + 1), &index, 1, reply);
}

// Only length is checked for null here; out goes to copyOut as given, after the command has run.
uint32_t FPAPI_ModuleKey::exportBlob(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t* out,
                                     size_t* length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = sendCase2(handle, settings, ins, 0x00, 0x00, 0, reply);
    if (rc != OK) return rc;
    return copyOut(reply.m_inData, reply.m_inDataLen, out, length);
}

uint32_t FPAPI_ModuleKey::importBlob(void* handle, const _cosDeviceContext* settings, uint8_t ins, const uint8_t* data,
                                     size_t length) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (data == nullptr) return ARGUMENTBAD;
    // Refused before anything is sent: 65528 bytes pass, 65529 do not. A null pointer is rejected
    // above even when length is 0.
    if (length > kMaxImportBytes) return DATA_LEN_ERROR;
    CmdSet_UKeyEx reply;
    return sendCase3(handle, settings, ins, 0x00, 0x00, data, length, reply);
}

uint32_t FPAPI_ModuleKey::getEnrollFPData(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                          size_t* length) {
    return exportBlob(handle, settings, kInsExportData, out, length);
}

uint32_t FPAPI_ModuleKey::getEnrollFPModule(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                                            size_t* length) {
    return exportBlob(handle, settings, kInsExportModule, out, length);
}

uint32_t FPAPI_ModuleKey::importFPData(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                       size_t length) {
    return importBlob(handle, settings, kInsImportData, data, length);
}

uint32_t FPAPI_ModuleKey::importFPModule(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                         size_t length) {
    return importBlob(handle, settings, kInsImportModule, data, length);
}

uint32_t FPAPI_ModuleKey::enrollImage(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    CmdSet_UKeyEx reply;
    return sendCase2(handle, settings, kInsEnrollImage, 0x00, 0x00, 0, reply);
}

// First asks for the number of blocks, then reads them one by one by number. With a null out the
// blocks are still read, but just their sizes are added up.
uint32_t FPAPI_ModuleKey::getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType,
                                         uint8_t* out, size_t* length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (imageType != 1) return NOT_SUPPORTED;
    if (length == nullptr) return ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = sendCase2(handle, settings, kInsImage, 0x00, 0x00, 0, reply);
    if (rc != OK) return rc;
    if (reply.m_inDataLen == 0) return RECEIVE_DATA_INVALID;
    // The count is one byte, so the block number in the loop never exceeds 254 and the cast loses
    // nothing. Zero blocks end in OK with *length 0.
    const uint8_t blocks = reply.m_inData[0];
    size_t total = 0;
    for (unsigned i = 0; i < blocks; ++i) {
        CmdSet_UKeyEx block;
        rc = sendCase2(handle, settings, kInsImage, 0x01, static_cast<uint8_t>(i), 0, block);
        if (rc != OK) return rc;
        // The room is checked before the block is copied, never after.
        if (out != nullptr && total + block.m_inDataLen > *length) {
            *length = total + block.m_inDataLen;
            // The reported length reaches to the end of this block, not of the image: with room
            // for 1000 bytes and blocks of 400, the third block stops with 1200. Earlier blocks
            // stay in out.
            return BUFFER_TOO_SMALL;
        }
        if (out != nullptr && block.m_inDataLen > 0) std::memcpy(out + total, block.m_inData, block.m_inDataLen);
        total += block.m_inDataLen;
    }
    *length = total;
    return OK;
}
