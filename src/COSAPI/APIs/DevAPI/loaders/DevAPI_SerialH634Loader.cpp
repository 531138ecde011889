/*
 * Updates a serial device by two separate routes, each with its own image format. updateCOS leads
 * to updateFPModuleCOS, which sends binary frames through a module exchange this object creates
 * and can resume a broken update. downloadCOS leads to downloadCOSFile, which sends text lines
 * through the exchange given to the constructor. State queries use the module exchange, while the
 * speed switch and the pass-through commands use the given one. Neither route checks its whole
 * image first, so a bad frame or line is found after those before it have been sent.
 */
#include "APIs/DevAPI/loaders/DevAPI_SerialH634Loader.h"

#include <algorithm>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialRAQ.h"
#include "APIs/DevAPI/LoaderProgress.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "APIs/DevAPI/ModuleSteps.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_RAQBinCmd.h"
#include "Protocols/CmdSet_RAQTextCmd.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

using Loader = DevAPI_SerialH634Loader;

// A query is this command with a 7-byte record whose second byte selects what is asked; both
// answers in use are read as four bytes.
constexpr uint8_t kCmdLoaderQuery = 0xEE;
constexpr uint8_t kQueryFramesWritten = 0x01;
constexpr uint8_t kQueryStateWord = 0x04;
constexpr size_t kQueryReplyBytes = 4;
// Speed switch of the loader, sent as hex text.
constexpr uint8_t kSpeedCommand[] = {0x00, 0x60, 0x11, 0x52, 0x00};
// Each text line is framed by these two bytes; neither is handed to the command set.
constexpr uint8_t kLineLead = 'U';
constexpr uint8_t kLineEnd = 0x0A;

// The payload length L of the frame at pos, once the frame is known to lie
// inside the image; ARGUMENTBAD otherwise, before anything of it is sent.
uint32_t frameAt(const uint8_t* image, size_t length, size_t pos, size_t* payload) {
    // Needs pos to be at most length, or the subtraction wraps. At the image's end nothing
    // remains, so asking for a further frame fails here.
    if (length - pos < Loader::kFrameOverhead) return ARGUMENTBAD;
    // The length is big-endian: bytes 01 02 mean 258.
    const size_t l = static_cast<size_t>((image[pos + Loader::kFrameLengthOffset] << 8) |
                                         image[pos + Loader::kFrameLengthOffset + 1]);
    // L counts the command byte, so 0 is no frame. Comparing L with what remains after the
    // overhead avoids a sum: with 10 bytes left for payload, an L of 11 is refused.
    if (l < 1 || length - pos - Loader::kFrameOverhead < l) return ARGUMENTBAD;
    *payload = l;
    return OK;
}

}  // namespace

// The allocations don't throw; a failed one leaves a null pointer that later calls report, as
// HOST_MEMORY for the module exchange and API_PRIVATE_INVALID for the private block.
DevAPI_SerialH634Loader::DevAPI_SerialH634Loader(BaseAPIEx_SerialRAQ* baseAPI)
    : m_baseAPI(baseAPI),
      m_moduleAPI(new (std::nothrow) BaseAPIEx_SerialFPModule),
      m_private(new (std::nothrow) uint8_t(0)) {}

DevAPI_SerialH634Loader::~DevAPI_SerialH634Loader() = default;

uint32_t DevAPI_SerialH634Loader::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = kDevInfoStateWord;
    return OK;
}

uint32_t DevAPI_SerialH634Loader::query(void* handle, const _cosDeviceContext* settings, uint8_t what,
                                        uint8_t out[kQueryReplyBytes]) {
    // This test also covers updateFPModuleCOS, which queries before it uses the module exchange
    // itself.
    if (!m_moduleAPI) return HOST_MEMORY;
    const uint8_t data[] = {0xE0, what, 0x00, 0x00, 0x00, 0x00, 0x00};
    CmdSet_SModule reply;
    ProtocalParam_SerialFPModule param;
    const uint32_t rc = ModuleSteps::command(m_moduleAPI.get(), handle, settings, nullptr, &param, kCmdLoaderQuery,
                                             data, sizeof data, &reply);
    if (rc != OK) return rc;
    // A longer reply is accepted and its first four bytes are taken; a shorter one leaves out
    // unwritten.
    if (reply.m_inDataLen < kQueryReplyBytes) return RECEIVE_DATA_INVALID;
    std::copy(reply.m_inData, reply.m_inData + kQueryReplyBytes, out);
    return OK;
}

uint32_t DevAPI_SerialH634Loader::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                                _COSAPI_DevInfo* info) {
    if (!m_private) return API_PRIVATE_INVALID;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    if ((mask & ~supported) != 0) return NOT_SUPPORTED;
    uint8_t word[kQueryReplyBytes];
    // Sent whatever the mask, 0 included. m_baseAPI is not tested because the query does not
    // travel on it.
    rc = query(handle, settings, kQueryStateWord, word);
    if (rc != OK) return rc;
    // The word is little-endian and replaced whole: bytes 01 02 03 04 give 0x04030201.
    info->stateWord = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                      static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    return OK;
}

uint32_t DevAPI_SerialH634Loader::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName,
                                             size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(deviceName, length);
}

uint32_t DevAPI_SerialH634Loader::updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                            size_t length, COSAPI_ProgressCallback callback, void* callbackData,
                                            int tag) {
    // The fingerprint module is the one target taken here; the text-line image goes in through
    // downloadCOS.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return updateFPModuleCOS(handle, settings, image, length, callback, callbackData);
}

uint32_t DevAPI_SerialH634Loader::downloadCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                              size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    return downloadCOSFile(handle, settings, image, length, callback, callbackData);
}

uint32_t DevAPI_SerialH634Loader::updateFPModuleCOS(void* handle, const _cosDeviceContext* settings,
                                                    const uint8_t* image, size_t length,
                                                    COSAPI_ProgressCallback callback, void* callbackData) {
    if (!m_private) return API_PRIVATE_INVALID;
    if (image == nullptr && length != 0) return ARGUMENTBAD;
    uint8_t count[kQueryReplyBytes];
    // The device is asked how many frames it already holds, so that an interrupted update goes on
    // where it stopped. The query must come before any frame is sent, and its failure ends the
    // update.
    uint32_t rc = query(handle, settings, kQueryFramesWritten, count);
    if (rc != OK) return rc;
    // The count is the first two bytes, big-endian, unlike the state word: 00 03 means three
    // frames are written and sending starts at the fourth.
    const size_t written = static_cast<size_t>(count[0] << 8 | count[1]);

    const LoaderProgress progress(callback, callbackData);
    size_t pos = 0;
    // Frames differ in length, so the resume position is found by stepping over them one at a
    // time. Progress is reported here too, which keeps positions relative to the whole image. If
    // the device counts more frames than the image holds, frameAt fails at the end and nothing is
    // sent.
    for (size_t skipped = 0; skipped < written; ++skipped) {
        progress.beforeBlock(pos, length);
        size_t payload = 0;
        rc = frameAt(image, length, pos, &payload);
        if (rc != OK) return rc;
        pos += payload + kFrameOverhead;
    }
    ProtocalParam_SerialFPModule param;
    // When every frame was already written, pos equals length and the loop sends nothing; the
    // update still ends as finished.
    while (pos < length) {
        progress.beforeBlock(pos, length);
        size_t payload = 0;
        rc = frameAt(image, length, pos, &payload);
        if (rc != OK) return rc;
        // Sent afresh: the exchange builds a new frame with its own CRC. A
        // frame of L = 1 is a command without data, sent with no data.
        const size_t dataLen = payload - 1;
        // The data starts one byte after the command: L = 5 is a command byte and four data bytes.
        const uint8_t* data = dataLen > 0 ? image + pos + kFrameCommandOffset + 1 : nullptr;
        rc = ModuleSteps::command(m_moduleAPI.get(), handle, settings, nullptr, &param,
                                  image[pos + kFrameCommandOffset], data, dataLen, nullptr);
        // Stopping at the first failure keeps the frames in order; a later call asks the device
        // for its count again.
        if (rc != OK) return rc;
        // The overhead is everything in the frame but the payload, so this lands on the next
        // frame's first byte.
        pos += payload + kFrameOverhead;
    }
    progress.finished();
    return OK;
}

uint32_t DevAPI_SerialH634Loader::downloadCOSFile(void* handle, const _cosDeviceContext* settings,
                                                  const uint8_t* image, size_t length,
                                                  COSAPI_ProgressCallback callback, void* callbackData) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (image == nullptr && length != 0) return ARGUMENTBAD;
    const LoaderProgress progress(callback, callbackData);
    size_t pos = 0;
    while (pos < length) {
        progress.beforeBlock(pos, length);
        // A line that does not open with 'U' ends the image.
        if (image[pos] != kLineLead) break;
        // The search starts behind the lead byte and stops at the first line end. For U0011 and
        // its line end, end is at 5, the four characters 0011 are composed, and pos moves on to 6.
        const uint8_t* end = std::find(image + pos + 1, image + length, kLineEnd);
        // A last line without its line end is refused, not sent cut short; the lines before it
        // have already gone out.
        if (end == image + length) return ARGUMENTBAD;
        CmdSet_RAQTextCmd request;
        CmdSet_RAQTextCmd reply;
        uint32_t rc = request.compose(image + pos + 1, static_cast<uint64_t>(end - (image + pos + 1)));
        if (rc == OK) rc = reply.resetInData();
        if (rc == OK) rc = m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, nullptr, &request, &reply);
        // The steps are chained so that the status word is judged only after a completed exchange;
        // the first failure skips the rest and ends the download.
        if (rc == OK) rc = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
        if (rc != OK) return rc;
        pos = static_cast<size_t>(end - image) + 1;
    }
    progress.finished();
    return OK;
}

uint32_t DevAPI_SerialH634Loader::switchSerialParameter(void* handle, const _cosDeviceContext* settings,
                                                        uint32_t baudRate, uint8_t, uint8_t, uint8_t, uint8_t) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // The command bytes are fixed and carry no rate from the caller, so a single rate is accepted.
    // The other four parameters are ignored.
    if (baudRate != kLoaderBaudRate) return ARGUMENTBAD;
    CmdSet_RAQBinCmd request;
    CmdSet_RAQBinCmd reply;
    uint32_t rc = request.compose(kSpeedCommand, sizeof kSpeedCommand);
    if (rc != OK) return rc;
    rc = reply.resetInData();
    if (rc != OK) return rc;
    rc = m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, nullptr, &request, &reply);
    if (rc != OK) return rc;
    // OK means the device accepted the command; nothing here changes the host port's own speed.
    return RecvParser_SKF::receiveData2COSRet(reply.m_sw);
}

uint32_t DevAPI_SerialH634Loader::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                              size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    // Plain bytes through CmdSet_BinStream, the same path that sendCommandEx takes for kCmdSetRaw.
    return ModulePassThrough<CmdSet_BinStream, ProtocalParam_SerialRAQ>(m_baseAPI, handle, settings, in, inLength,
                                                                        out, outLength);
}

uint32_t DevAPI_SerialH634Loader::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                                _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                                uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    // Module commands also travel on the given exchange here, not on the module exchange that
    // queries and updates use.
    if (type == kCmdSetModule) {
        return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_SerialRAQ>(m_baseAPI, handle, settings, in,
                                                                             inLength, out, outLength);
    }
    if (type == kCmdSetRaw) {
        return ModulePassThrough<CmdSet_BinStream, ProtocalParam_SerialRAQ>(m_baseAPI, handle, settings, in,
                                                                            inLength, out, outLength);
    }
    return NOT_SUPPORTED;
}
