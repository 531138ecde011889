/*
 * Sends ready-made frames to a module and hands the reply bytes back without judging the status in
 * them. sendCommand fixes the type to the module frame, sendCommandEx checks the pointers and
 * picks the frame class by type, and passThrough does the one exchange with that class. The only
 * state is the exchange object, held as a bare pointer that this code does not free.
 */
#include "APIs/DevAPI/DevAPI_SerialMOCFPModulePure.h"

#include <cstring>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"

DevAPI_SerialMOCFPModulePure::DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* baseAPI) : m_baseAPI(baseAPI) {}

uint32_t DevAPI_SerialMOCFPModulePure::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

uint32_t DevAPI_SerialMOCFPModulePure::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

template <class Set>
uint32_t DevAPI_SerialMOCFPModulePure::passThrough(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                                   size_t inLength, uint8_t* out, size_t* outLength) {
    // The checks in sendCommandEx have to run first: m_baseAPI and outLength are used below
    // without another test.
    Set request;
    Set reply;
    uint32_t rc = request.compose(in, inLength);
    if (rc != OK) return rc;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_SerialFPModule param;
    rc = m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    // A null out asks for the size only, but the command has already gone to the module by then.
    // Asking first and fetching afterwards therefore runs the command twice.
    if (out == nullptr) {
        *outLength = reply.m_inDataLen;
        return OK;
    }
    // The size is compared before the copy, so a short buffer is not written to: with room for 16
    // bytes and a 20-byte reply, the call returns BUFFER_TOO_SMALL and *outLength stays 16.
    if (*outLength < reply.m_inDataLen) return BUFFER_TOO_SMALL;
    std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *outLength = reply.m_inDataLen;
    return OK;
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                                   size_t inLength, uint8_t* out, size_t* outLength) {
    return sendCommandEx(handle, settings, kCmdSetModule, in, inLength, out, outLength);
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                                     _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                                     uint8_t* out, size_t* outLength) {
    if (m_baseAPI == nullptr || in == nullptr || outLength == nullptr) return BASEAPI_INVALID;
    if (type == kCmdSetModule) return passThrough<CmdSet_SModuleBin>(handle, settings, in, inLength, out, outLength);
    if (type == kCmdSetRaw) return passThrough<CmdSet_BinStream>(handle, settings, in, inLength, out, outLength);
    return NOT_SUPPORTED;
}
