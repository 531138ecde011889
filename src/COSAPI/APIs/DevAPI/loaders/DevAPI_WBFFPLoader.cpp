/*
 * Updates a USB fingerprint module from an image of hexadecimal lines and passes a caller's own
 * commands through. updateCOS accepts the module target and hands over to updateFPModuleCOS, which
 * gives LoaderWalk_Lines the image and two callables. The second of these calls sendLine, which
 * exchanges one decoded line over the borrowed m_baseAPI and turns the status byte of the reply
 * into a return code.
 */
#include "APIs/DevAPI/loaders/DevAPI_WBFFPLoader.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "APIs/DevAPI/WBFKeyPassThrough.h"
#include "APIs/DevAPI/loaders/LoaderInfo.h"
#include "APIs/DevAPI/loaders/LoaderWalk.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/RecvParser_SModule.h"

// The nothrow allocation leaves m_private null when memory runs out, instead of throwing;
// updateFPModuleCOS then answers API_PRIVATE_INVALID.
DevAPI_WBFFPLoader::DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

DevAPI_WBFFPLoader::~DevAPI_WBFFPLoader() = default;

uint32_t DevAPI_WBFFPLoader::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

uint32_t DevAPI_WBFFPLoader::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t mask, _COSAPI_DevInfo* info) {
    return LoaderInfo_Check(*this, m_baseAPI != nullptr, m_private != nullptr, info, mask);
}

uint32_t DevAPI_WBFFPLoader::updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                       size_t length, COSAPI_ProgressCallback callback, void* callbackData, int tag) {
    // The tag is tested before anything else, so a wrong target gives ARGUMENTBAD even when the
    // object has no m_baseAPI.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return updateFPModuleCOS(handle, settings, image, length, callback, callbackData);
}

uint32_t DevAPI_WBFFPLoader::updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                               size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    // Tested before m_baseAPI: with both missing, the caller sees API_PRIVATE_INVALID.
    if (!m_private) return API_PRIVATE_INVALID;
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The first callable accepts whatever bytes it is given, so this loader adds no rule of its
    // own for a line. The second captures by reference and must not outlive this call.
    return LoaderWalk_Lines(
        image, length, LoaderProgress(callback, callbackData), [](const uint8_t*, size_t) { return uint32_t{OK}; },
        [&](const uint8_t* line, size_t size) { return sendLine(handle, settings, line, size); });
}

uint32_t DevAPI_WBFFPLoader::sendLine(void* handle, const _cosDeviceContext* settings, const uint8_t* line,
                                      size_t size) {
    CmdSet_BinStream reply;
    // The line goes out as it was decoded; nothing is added to it here.
    const uint32_t rc =
        ModuleRawExchange<CmdSet_BinStream, ProtocalParam_WBFKey>(m_baseAPI, handle, settings, line, size, reply);
    if (rc != OK) return rc;
    // A reply without a status byte cannot tell whether the line was taken.
    if (reply.m_inDataLen <= kStatusOffset) return RECEIVE_DATA_INVALID;
    // The status sits at index 8, so a reply needs at least 9 bytes to get here; one of 8 bytes
    // has already been answered with RECEIVE_DATA_INVALID.
    return RecvParser_SModule::receiveData2COSRet(reply.m_inData[kStatusOffset]);
}

uint32_t DevAPI_WBFFPLoader::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                         size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return WBFKeyPassThrough(m_baseAPI, handle, settings, WBFKeyPassThroughKind::ModuleFrame, in, inLength, out,
                             outLength);
}

uint32_t DevAPI_WBFFPLoader::sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE type,
                                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return WBFKeyPassThroughTyped(m_baseAPI, handle, settings, type, in, inLength, out, outLength);
}
