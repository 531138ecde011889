/*
 * Downloads a line image to a card behind a CCID reader and passes raw commands through the same
 * exchange. A download goes from downloadCOS to downloadCOSFile, where the line walk judges lines
 * with checkLine and hands them to sendLine, which turns each into one APDU and its status word
 * into a return code. initdevice sets up the lock and powers the card on, and belongs before
 * either kind of traffic.
 */
#include "APIs/DevAPI/loaders/DevAPI_CCIDFPLoader.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "APIs/DevAPI/loaders/LoaderWalk.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

// Room for any answer to reset (at most 33 bytes by ISO 7816-3).
constexpr size_t kAtrBufferBytes = 64;

}  // namespace

DevAPI_CCIDFPLoader::DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

DevAPI_CCIDFPLoader::~DevAPI_CCIDFPLoader() = default;

uint32_t DevAPI_CCIDFPLoader::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

uint32_t DevAPI_CCIDFPLoader::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_CCIDFPLoader::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                         size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The lock comes first: if it can't be set up, the card is not reset.
    const uint32_t rc = m_baseAPI->initCommunicateMutex(deviceName, length);
    if (rc != OK) return rc;
    uint8_t atr[kAtrBufferBytes];
    uint64_t atrLength = sizeof atr;
    return m_baseAPI->resetReader(handle, settings, atr, &atrLength);
}

uint32_t DevAPI_CCIDFPLoader::downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                          size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    if (image == nullptr) return ARGUMENTBAD;
    return downloadCOSFile(handle, settings, image, length, callback, callbackData);
}

uint32_t DevAPI_CCIDFPLoader::checkLine(const uint8_t* line, size_t size) {
    // More than five bytes are needed, so the Lc byte read below exists and at least one data byte
    // follows it.
    if (line == nullptr || size <= kApduHeaderBytes) return ARGUMENTBAD;
    // With Lc 02 the line must be exactly 7 bytes; 6 or 8 are refused, as is an Lc of 0.
    return size == kApduHeaderBytes + line[kApduHeaderBytes - 1] ? OK : ARGUMENTBAD;
}

uint32_t DevAPI_CCIDFPLoader::downloadCOSFile(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                              size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    if (!m_private) return API_PRIVATE_INVALID;
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return LoaderWalk_Lines(image, length, LoaderProgress(callback, callbackData), checkLine,
                            [&](const uint8_t* line, size_t size) { return sendLine(handle, settings, line, size); });
}

uint32_t DevAPI_CCIDFPLoader::sendLine(void* handle, const _cosDeviceContext* settings, const uint8_t* line,
                                       size_t size) {
    CmdSet_UKey request;
    CmdSet_UKey reply;
    // Relies on checkLine having passed the line: the five header bytes are read untested, and a
    // shorter size would wrap in the subtraction. Lc itself is not passed on, only the data length
    // it was checked against.
    uint32_t rc = request.compose(line[0], line[1], line[2], line[3], line + kApduHeaderBytes,
                                  size - kApduHeaderBytes);
    if (rc == OK) rc = reply.resetInData();
    if (rc != OK) return rc;
    ProtocalParam_CCIDKey param;
    rc = m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    // A completed exchange is not yet success; the card's own status word decides whether the line
    // was accepted.
    return RecvParser_SKF::receiveData2COSRet(reply.m_sw);
}

uint32_t DevAPI_CCIDFPLoader::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                          size_t inLength, uint8_t* out, size_t* outLength) {
    // A null argument gets the same code as a missing exchange, before anything is sent.
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return ModulePassThrough<CmdSet_BinStream, ProtocalParam_CCIDKey>(m_baseAPI, handle, settings, in, inLength, out,
                                                                      outLength);
}
