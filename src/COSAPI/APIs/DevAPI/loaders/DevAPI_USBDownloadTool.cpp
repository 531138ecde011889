/*
 * Passes commands to the USB download tool through the shared WBFKey helpers, after refusing a
 * null input, a null length pointer or a missing m_baseAPI.
 */
#include "APIs/DevAPI/loaders/DevAPI_USBDownloadTool.h"

#include "APIs/DevAPI/WBFKeyPassThrough.h"

uint32_t DevAPI_USBDownloadTool::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

// Answers NOT_SUPPORTED for mask 0 as well, unlike the boot loader classes that leave the decision
// to LoaderInfo_Check.
uint32_t DevAPI_USBDownloadTool::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_USBDownloadTool::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                             size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return WBFKeyPassThrough(m_baseAPI, handle, settings, WBFKeyPassThroughKind::RawBody, in, inLength, out,
                             outLength);
}

// The caller's type is handed on to choose the exchange, where sendCommand is fixed to RawBody.
uint32_t DevAPI_USBDownloadTool::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                               _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                               uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return WBFKeyPassThroughTyped(m_baseAPI, handle, settings, type, in, inLength, out, outLength);
}
