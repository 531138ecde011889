/*
 * Updates a serial fingerprint module through its loader, reads the loader's state and passes
 * commands through. An update enters at updateCOS, goes on to updateFPModuleCOS and is sent record
 * by record by sendRecord, each as the data of one loader command. The state query uses the same
 * command byte with a fixed record without data. The traffic shares one exchange, which the object
 * does not own, and initdevice sets up that exchange's named lock.
 */
#include "APIs/DevAPI/loaders/DevAPI_SerialFPLoader.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "APIs/DevAPI/loaders/LoaderInfo.h"
#include "APIs/DevAPI/loaders/LoaderWalk.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/ModuleFrame.h"

namespace {

// The frame's payload is the command byte and the record.
constexpr size_t kMaxRecordBytes = ModuleFrame::kMaxPayloadBytes - 1;

}  // namespace

DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() = default;

uint32_t DevAPI_SerialFPLoader::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = kDevInfoStateWord;
    return OK;
}

uint32_t DevAPI_SerialFPLoader::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                              _COSAPI_DevInfo* info) {
    // The common checks come first; a mask without the state bit then returns their result with no
    // query sent.
    uint32_t rc = LoaderInfo_Check(*this, m_baseAPI != nullptr, m_private != nullptr, info, mask);
    if (rc != OK || (mask & kDevInfoStateWord) == 0) return rc;

    CmdSet_SModule reply;
    rc = ModuleSteps::command(m_baseAPI, handle, settings, nullptr,
                              static_cast<ProtocalParam_SerialFPModule*>(nullptr), kCmdLoader, kStateQuery,
                              sizeof kStateQuery, &reply);
    if (rc != OK) return rc;
    // The state is the first reply byte, so an empty reply is refused before it is read.
    if (reply.m_inDataLen < 1) return RECEIVE_DATA_INVALID;
    // The loader counts its state from 0; the word reports it from 1.
    const uint8_t state = static_cast<uint8_t>(reply.m_inData[0] + 1);
    // Just the low byte is replaced, and the upper 24 bits stay as the caller had them: a word of
    // 0x12345678 and a reply byte of 2 give 0x12345603. A reply byte of 0xFF wraps to 0.
    info->stateWord = (info->stateWord & ~uint32_t{0xFF}) | state;
    return OK;
}

uint32_t DevAPI_SerialFPLoader::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName,
                                           size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(deviceName, length);
}

uint32_t DevAPI_SerialFPLoader::downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                            size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    return downloadCOSFile(handle, settings, image, length, callback, callbackData);
}

// The image is not looked at and the callback is not called, so OK from here says nothing about
// the image or about the module.
uint32_t DevAPI_SerialFPLoader::downloadCOSFile(void*, const _cosDeviceContext*, const uint8_t*, size_t,
                                                COSAPI_ProgressCallback, void*) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return OK;
}

uint32_t DevAPI_SerialFPLoader::updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                          size_t length, COSAPI_ProgressCallback callback, void* callbackData,
                                          int tag) {
    // The tag is tested before the image or the exchange, so another target is refused with no
    // traffic.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return updateFPModuleCOS(handle, settings, image, length, callback, callbackData);
}

uint32_t DevAPI_SerialFPLoader::updateFPModuleCOS(void* handle, const _cosDeviceContext* settings,
                                                  const uint8_t* image, size_t length,
                                                  COSAPI_ProgressCallback callback, void* callbackData) {
    if (!m_private) return API_PRIVATE_INVALID;
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // kMaxRecordBytes bounds the whole record, its 7 header bytes included, since the record
    // travels complete behind the command byte. A longer one could not fit in a single frame and
    // is refused rather than split.
    return LoaderWalk_Records(image, length, kMaxRecordBytes, LoaderProgress(callback, callbackData),
                              [&](const ApduRecord& record) { return sendRecord(handle, settings, record); });
}

uint32_t DevAPI_SerialFPLoader::sendRecord(void* handle, const _cosDeviceContext* settings,
                                           const ApduRecord& record) {
    // The timeout is set in a local context because the caller's settings are const and must keep
    // their own timeout for other commands.
    _cosDeviceContext copy;
    const uint32_t rc = BaseAPIEx::init_cosctx(settings, &copy);
    if (rc != OK) return rc;
    // The timeout value is paired with its valid flag; set both when changing either.
    copy.timeoutValid = 1;
    copy.timeout = kRecordTimeoutMs;
    // The record goes out unchanged, header and data together. The null reply means no answer data
    // is wanted, so success is judged by the return code alone.
    return ModuleSteps::command(m_baseAPI, handle, &copy, nullptr, static_cast<ProtocalParam_SerialFPModule*>(nullptr),
                                kCmdLoader, record.bytes, record.size, nullptr);
}

uint32_t DevAPI_SerialFPLoader::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                            size_t inLength, uint8_t* out, size_t* outLength) {
    // Null arguments and a missing exchange share one code, tested before the pass-through uses
    // them.
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_SerialFPModule>(m_baseAPI, handle, settings, in,
                                                                               inLength, out, outLength);
}

uint32_t DevAPI_SerialFPLoader::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                              _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                              uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The type picks the command set: module commands take the same path as sendCommand, while raw
    // bytes go through CmdSet_BinStream. Both use the same exchange and copy their reply out the
    // same way.
    if (type == kCmdSetModule) return sendCommand(handle, settings, in, inLength, out, outLength);
    if (type == kCmdSetRaw) {
        return ModulePassThrough<CmdSet_BinStream, ProtocalParam_SerialFPModule>(m_baseAPI, handle, settings, in,
                                                                                 inLength, out, outLength);
    }
    return NOT_SUPPORTED;
}
