/*
 * Downloads an image to a USB boot loader as raw binary commands and passes a caller's own
 * commands through. downloadCOS hands over to downloadFPModuleCOS, which sends hello, erase, the
 * write frames and run through bootCommand, in that order; a failure before run ends the download
 * with that code. writeFrame lays out one frame and replyAccepted judges one answer, neither using
 * the object's state. The borrowed m_baseAPI carries the traffic, and the entry points that send
 * refuse to work while it is null.
 */
#include "APIs/DevAPI/loaders/DevAPI_USBDizaBootLoader.h"

#include <cstring>
#include <memory>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/LoaderProgress.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "APIs/DevAPI/WBFKeyPassThrough.h"
#include "APIs/DevAPI/loaders/LoaderInfo.h"
#include "Protocols/CmdSet_PureBinStream.h"

namespace {

constexpr uint8_t kWriteCommand = 0x21;
constexpr uint8_t kWriteFlag = 0x01;

// Stores the low bytes of value, lowest first: 0x80001000 in 4 bytes becomes 00 10 00 80. bytes
// must not exceed 8, because shifting a 64-bit value by 64 or more is undefined.
void putLittleEndian(uint8_t* p, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint32_t DevAPI_USBDizaBootLoader::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

// The fixed true stands where DevAPI_WBFFPLoader passes the state of its m_private; this class has
// no such member to test.
uint32_t DevAPI_USBDizaBootLoader::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t mask,
                                                 _COSAPI_DevInfo* info) {
    return LoaderInfo_Check(*this, m_baseAPI != nullptr, true, info, mask);
}

uint32_t DevAPI_USBDizaBootLoader::downloadCOS(void* handle, const _cosDeviceContext* settings,
                                               const uint8_t* image, size_t length, COSAPI_ProgressCallback callback,
                                               void* callbackData) {
    return downloadFPModuleCOS(handle, settings, image, length, callback, callbackData);
}

// Layout: command at 0, address at 1 to 4, flag at 5, data length at 6 and 7, two zero bytes, data
// from 10. A full frame has length bytes 00 10 and returns 4106. Neither n nor the room in out is
// checked here, so the caller must keep both within kFullFrameBytes.
size_t DevAPI_USBDizaBootLoader::writeFrame(uint32_t address, const uint8_t* data, size_t n, uint8_t* out) {
    out[0] = kWriteCommand;
    putLittleEndian(out + 1, address, 4);
    out[5] = kWriteFlag;
    putLittleEndian(out + 6, n, 2);
    out[8] = 0x00;
    out[9] = 0x00;
    // The closing frame may come with null data and n 0, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (n != 0) std::memcpy(out + kFrameHeaderBytes, data, n);
    return kFrameHeaderBytes + n;
}

// Bytes after the second are ignored, and a reply shorter than two bytes counts as a refusal.
bool DevAPI_USBDizaBootLoader::replyAccepted(const uint8_t* reply, size_t length) {
    return reply != nullptr && length >= 2 && reply[0] == 0x00 && reply[1] == 0x00;
}

uint32_t DevAPI_USBDizaBootLoader::bootCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* bytes,
                                               size_t size, bool checked) {
    CmdSet_PureBinStream reply;
    const uint32_t rc = ModuleRawExchange<CmdSet_PureBinStream, ProtocalParam_WBFKey>(m_baseAPI, handle, settings,
                                                                                     bytes, size, reply);
    // A transport failure is returned whether or not the reply is checked; an unchecked command
    // that got through returns OK without its reply being looked at.
    if (rc != OK || !checked) return rc;
    return replyAccepted(reply.m_inData, reply.m_inDataLen) ? OK : DEV_RUN_COMMAND_FAIL;
}

// The address check admits lengths up to 0x7FFFFFFF: the last frame then starts at offset
// 0x7FFFF000. One byte more would put a closing frame at 4 GiB and is refused.
uint32_t DevAPI_USBDizaBootLoader::downloadFPModuleCOS(void* handle, const _cosDeviceContext* settings,
                                                       const uint8_t* image, size_t length,
                                                       COSAPI_ProgressCallback callback, void* callbackData) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // An empty image would have the loader erase its memory and run nothing.
    if (image == nullptr || length == 0) return ARGUMENTBAD;
    // Every frame's address must fit its 32-bit field: the window ends at 4 GiB.
    if (length / kFrameDataBytes * kFrameDataBytes > UINT32_MAX - kWindowBase) return ARGUMENTBAD;
    // One buffer serves the whole download. It is allocated before hello, so running out of memory
    // is reported while the loader still holds its old contents.
    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kFullFrameBytes]);
    if (!frame) return HOST_MEMORY;

    const LoaderProgress progress(callback, callbackData);
    progress.beforeBlock(0, length);
    uint32_t rc = bootCommand(handle, settings, kHello, sizeof kHello, true);
    // Erase goes out after hello was accepted, and no write frame is sent unless erase was
    // accepted too.
    if (rc == OK) rc = bootCommand(handle, settings, kErase, sizeof kErase, true);
    if (rc != OK) return rc;
    size_t off = 0;
    // Sends the full frames. With 10000 bytes, two go to 0x80000000 and 0x80001000, leaving 1808
    // bytes for the closing frame at 0x80002000; with 8192 bytes the closing frame has the same
    // address but no data.
    while (length - off >= kFrameDataBytes) {
        const size_t size = writeFrame(static_cast<uint32_t>(kWindowBase + off), image + off, kFrameDataBytes,
                                       frame.get());
        rc = bootCommand(handle, settings, frame.get(), size, true);
        if (rc != OK) return rc;
        off += kFrameDataBytes;
        progress.beforeBlock(off, length);
    }
    // The last frame goes even when empty: it tells the loader the image ended.
    const size_t size = writeFrame(static_cast<uint32_t>(kWindowBase + off), length != off ? image + off : nullptr,
                                   length - off, frame.get());
    rc = bootCommand(handle, settings, frame.get(), size, true);
    if (rc != OK) return rc;
    // The loader starts the image at once; its answer, if any, is not read as a verdict.
    bootCommand(handle, settings, kRun, sizeof kRun, false);
    // Reached once the closing frame was accepted, so OK vouches for the writes and not for the
    // run command.
    progress.finished();
    return OK;
}

// in must not be null even when inLength is 0; out is handed on unchecked.
uint32_t DevAPI_USBDizaBootLoader::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                               size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return WBFKeyPassThrough(m_baseAPI, handle, settings, WBFKeyPassThroughKind::ModuleFrame, in, inLength, out,
                             outLength);
}

uint32_t DevAPI_USBDizaBootLoader::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                                 _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                                 uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return WBFKeyPassThroughTyped(m_baseAPI, handle, settings, type, in, inLength, out, outLength);
}
