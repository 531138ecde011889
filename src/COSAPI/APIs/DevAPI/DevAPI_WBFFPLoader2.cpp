/*
 * Carries out loader requests as single APDUs whose mapped status word becomes the result.
 * headerCommand builds the data-less commands and loaderCommand sends every composed one through
 * m_baseAPI, while sendCommand and sendCommandEx hand the caller's bytes to WBFKeyPassThrough
 * instead. loaderCommand uses m_baseAPI unchecked, so the public methods test it first. A firmware
 * update is a strict sequence of start, blocks, end and finish, and the first failing step ends it
 * with that step's code.
 */
#include "APIs/DevAPI/DevAPI_WBFFPLoader2.h"

#include <cstring>
#include <memory>
#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/LoaderImage.h"
#include "APIs/DevAPI/LoaderProgress.h"
#include "APIs/DevAPI/WBFKeyPassThrough.h"
#include "Protocols/CmdSet_UKeyEx2.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

constexpr uint8_t kCla = 0x00;
constexpr uint8_t kInsSerialNumber = 0x30;
constexpr uint8_t kInsStateWord = 0x31;
constexpr uint8_t kInsDownload = 0x32;
constexpr uint8_t kInsFinish = 0x33;
constexpr uint8_t kInsClear = 0x4F;
// P1 of the download command: start, one block, end.
constexpr uint8_t kDownloadStart = 0x00;
constexpr uint8_t kDownloadBlock = 0x01;
constexpr uint8_t kDownloadEnd = 0x02;

}  // namespace

// The constructor cannot report a failed allocation, so m_private stays null then, and
// getDeviceInfo and updateFPModuleCOS answer API_PRIVATE_INVALID.
DevAPI_WBFFPLoader2::DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

DevAPI_WBFFPLoader2::~DevAPI_WBFFPLoader2() = default;

uint32_t DevAPI_WBFFPLoader2::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = kSupportedMask;
    return OK;
}

uint32_t DevAPI_WBFFPLoader2::loaderCommand(void* handle, const _cosDeviceContext* settings,
                                            const CmdSet_UKeyEx2& request, CmdSet_UKeyEx2* reply, bool current) {
    CmdSet_UKeyEx2 statusOnly;
    // A caller that wants no data may pass a null reply; the status word still needs a place to
    // land, so a local object takes it.
    CmdSet_UKeyEx2* answer = reply != nullptr ? reply : &statusOnly;
    uint32_t rc = answer->resetInData();
    if (rc != OK) return rc;
    ProtocalParam_WBFKey param;
    // Only clearLoaderCOS asks for the active crypt parameter; the other loader commands go out
    // with a null one.
    rc = m_baseAPI->sendCommand(handle, settings, current ? m_baseAPI->m_activeCryptParam : nullptr, nullptr, &param,
                                &request, answer);
    if (rc != OK) return rc;
    return RecvParser_SKF::receiveData2COSRet(answer->m_sw);
}

uint32_t DevAPI_WBFFPLoader2::headerCommand(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1,
                                            CmdSet_UKeyEx2* reply) {
    CmdSet_UKeyEx2 request;
    const uint32_t rc = request.compose(kCla, ins, p1, 0x00, uint64_t{0});
    if (rc != OK) return rc;
    return loaderCommand(handle, settings, request, reply, false);
}

uint32_t DevAPI_WBFFPLoader2::getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    // A single unsupported bit refuses the whole request before anything is sent: with 0x18
    // supported, a mask of 0x19 leaves 0x01 and fails. A mask of 0 passes, sends nothing and
    // leaves info untouched.
    if ((mask & ~supported) != 0) return NOT_SUPPORTED;

    if ((mask & kDevInfoSerialNumber) != 0) {
        CmdSet_UKeyEx2 reply;
        rc = headerCommand(handle, settings, kInsSerialNumber, 0x00, &reply);
        if (rc != OK) return rc;
        // The copy below reads nine bytes, so a shorter reply is refused; in a longer one the rest
        // is ignored.
        if (reply.m_inDataLen < kSerialReadBytes) return RECEIVE_DATA_INVALID;
        std::memset(info->serialNumber, 0, sizeof info->serialNumber);
        std::memcpy(info->serialNumber, reply.m_inData, kSerialReadBytes);
    }
    // When both items are asked for and this one fails, the serial number is already written to
    // info.
    if ((mask & kDevInfoStateWord) != 0) {
        CmdSet_UKeyEx2 reply;
        rc = headerCommand(handle, settings, kInsStateWord, 0x00, &reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen < kStateWordBytes) return RECEIVE_DATA_INVALID;
        const uint8_t* d = reply.m_inData;
        // The word arrives least significant byte first: 01 02 00 00 becomes 0x00000201. The casts
        // keep the shift by 24 in unsigned arithmetic.
        info->stateWord = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                          static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
    }
    return OK;
}

uint32_t DevAPI_WBFFPLoader2::updateCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                        size_t length, COSAPI_ProgressCallback callback, void* callbackData, int tag) {
    // This loader writes one target only; any other tag is refused before the image is looked at.
    if (tag != COS_TARGET_FPMODULE) return ARGUMENTBAD;
    return updateFPModuleCOS(handle, settings, image, length, callback, callbackData);
}

uint32_t DevAPI_WBFFPLoader2::updateFPModuleCOS(void* handle, const _cosDeviceContext* settings, const uint8_t* image,
                                                size_t length, COSAPI_ProgressCallback callback, void* callbackData) {
    if (!m_private) return API_PRIVATE_INVALID;
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    // A download without an image would leave the module with no user
    // firmware at all.
    if (image == nullptr || length == 0) return ARGUMENTBAD;

    uint32_t rc = headerCommand(handle, settings, kInsDownload, kDownloadStart, nullptr);
    if (rc != OK) return rc;

    const LoaderProgress progress(callback, callbackData);
    // One buffer serves all blocks, sized for the padded data and its two sum bytes, and is freed
    // on every return path.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[LoaderImage::kBlockDataBytes]);
    if (!block) return HOST_MEMORY;
    const size_t blocks = LoaderImage::blockCount(length);
    for (size_t index = 0; index < blocks; ++index) {
        const size_t done = index * LoaderImage::kBlockBytes;
        // Progress is reported before the block goes out, so the first call carries 0 and later
        // ones the bytes of the blocks already accepted.
        progress.beforeBlock(done, length);
        rc = LoaderImage::blockData(image, length, index, block.get());
        if (rc != OK) return rc;
        CmdSet_UKeyEx2 request;
        // The full block size is sent even for the last block, since blockData has padded it.
        rc = request.compose(kCla, kInsDownload, kDownloadBlock, 0x00, block.get(), LoaderImage::kBlockDataBytes);
        if (rc != OK) return rc;
        rc = loaderCommand(handle, settings, request, nullptr, false);
        if (rc != OK) return rc;
    }

    rc = headerCommand(handle, settings, kInsDownload, kDownloadEnd, nullptr);
    if (rc != OK) return rc;
    rc = headerCommand(handle, settings, kInsFinish, 0x00, nullptr);
    if (rc != OK) return rc;
    // Reached only after the device has accepted both end and finish, so a failed update never
    // reports completion.
    progress.finished();
    return OK;
}

uint32_t DevAPI_WBFFPLoader2::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return clearLoaderCOS(handle, settings);
}

// Does not go through headerCommand, because the clear command must be sent with the active crypt
// parameter, which headerCommand never passes.
uint32_t DevAPI_WBFFPLoader2::clearLoaderCOS(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    CmdSet_UKeyEx2 request;
    const uint32_t rc = request.compose(kCla, kInsClear, 0x00, 0x00);
    if (rc != OK) return rc;
    return loaderCommand(handle, settings, request, nullptr, true);
}

// The same sum that LoaderImage::blockData appends to each block.
uint32_t DevAPI_WBFFPLoader2::calc_add_sum(const uint8_t* data, size_t length, uint16_t& sum) {
    return LoaderImage::addSum(data, length, sum);
}

uint32_t DevAPI_WBFFPLoader2::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                          size_t inLength, uint8_t* out, size_t* outLength) {
    // outLength is required even if the caller expects no answer; out is handed on unchecked.
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return WBFKeyPassThrough(m_baseAPI, handle, settings, WBFKeyPassThroughKind::ModuleFrame, in, inLength, out,
                             outLength);
}

uint32_t DevAPI_WBFFPLoader2::sendCommandEx(void* handle, const _cosDeviceContext* settings, _COSAPI_CMDSET_TYPE,
                                            const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    // Every type goes as a raw frame body.
    return WBFKeyPassThrough(m_baseAPI, handle, settings, WBFKeyPassThroughKind::RawBody, in, inLength, out, outLength);
}
