/*
 * Passes set-up and raw commands on to the exchange object, which the caller must keep alive, and
 * answers the information queries itself without using the handle.
 */
#include "APIs/DevAPI/readers/DevAPI_CCIDCommon.h"

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/ProtocalParam_CCIDKey.h"

uint32_t DevAPI_CCIDCommon::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

uint32_t DevAPI_CCIDCommon::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_CCIDCommon::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName, size_t length) {
    // The lock belongs to the exchange, so without one there is nothing to prepare.
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(deviceName, length);
}

uint32_t DevAPI_CCIDCommon::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                        size_t inLength, uint8_t* out, size_t* outLength) {
    // out is not checked here, while outLength must be valid because the answer's length goes
    // through it.
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return ModulePassThrough<CmdSet_BinStream, ProtocalParam_CCIDKey>(m_baseAPI, handle, settings, in, inLength, out,
                                                                      outLength);
}
