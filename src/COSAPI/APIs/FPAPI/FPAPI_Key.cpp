/*
 * Enrols, verifies, deletes and reads sensor images on a HID key, one command at a time through
 * sendCase1 and sendCase3. Enrolment, verification and deletion send a fixed text as data, while
 * the abort and image commands go without data. An image read is a strict sequence: start the
 * capture, poll until the key reports its block count, fetch the blocks by number, then abort.
 * Replies live in local objects, so the image wait limit is the one value this class itself keeps
 * between calls.
 */
#include "APIs/FPAPI/FPAPI_Key.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/FPAPI/FPAPI_MOCModule.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/RecvParser_SKF.h"

namespace {

constexpr std::string_view kEnrollText = "u2f enroll fp";
constexpr std::string_view kVerifyText = "u2f verify fp";
constexpr std::string_view kDeleteText = "u2f delete fp";

// The pointer carries no length, so callers pass the view's size() beside it: "u2f enroll fp" goes
// out as 13 bytes without a terminating zero.
const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Capture states after which the poll asks again.
bool KeepsPolling(uint32_t code) {
    return code == DEV_WAITING || code == DEV_FP_NO_FINGER || code == DEV_FP_NOT_FULL_FINGER ||
           code == DEV_FP_WAIT_FINGEROFF;
}

}  // namespace

FPAPI_Key::FPAPI_Key(BaseAPIEx_HIDKey* baseAPI)
    : FPAPI_HIDKeyBase(baseAPI, 1), m_imageWaitLimitMs(FPAPI_MOCModule::kDefaultImageWaitLimitMs) {}

uint32_t FPAPI_Key::sendEnroll(void* handle, const _cosDeviceContext* settings) {
    CmdSet_UKeyEx reply;
    return sendCase3(handle, settings, kInsEnroll, 0x00, 0x00, Bytes(kEnrollText), kEnrollText.size(), reply);
}

uint32_t FPAPI_Key::sendVerify(void* handle, const _cosDeviceContext* settings) {
    CmdSet_UKeyEx reply;
    return sendCase3(handle, settings, kInsVerify, 0x00, 0x00, Bytes(kVerifyText), kVerifyText.size(), reply);
}

// Completion shows in the return code alone: on OK the count is set to 0 and the results array
// stays untouched. On an error the count keeps the caller's value.
uint32_t FPAPI_Key::getVerifyFPState(void* handle, const _cosDeviceContext* settings, const _COSAPI_GetFPStatusParam*,
                                     _COSAPI_VerifyFPResult*, size_t* count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (count == nullptr) return ARGUMENTBAD;
    rc = pollState(handle, settings, 1);
    if (rc != OK) return rc;
    *count = 0;
    return OK;
}

uint32_t FPAPI_Key::abortFP(void* handle, const _cosDeviceContext* settings) {
    const uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    CmdSet_UKeyEx reply;
    return sendCase1(handle, settings, kInsAbort, 0x00, 0x00, reply);
}

// A null array deletes every template with one command. A non-null array with count 0 sends
// nothing and returns OK.
uint32_t FPAPI_Key::deleteFP(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* records,
                             size_t count) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    CmdSet_UKeyEx reply;
    if (records == nullptr) {
        return sendCase3(handle, settings, kInsDelete, 0x00, 0x00, Bytes(kDeleteText), kDeleteText.size(), reply);
    }
    // Index 255 would go out as P1 0, the deletion of every template.
    for (size_t i = 0; i < count; ++i) {
        // The whole list is checked before the first command goes out, so a bad record in the
        // middle cannot leave the list half deleted.
        if (records[i].type != kFPRecordIndex || records[i].index > kMaxDeleteIndex) return ARGUMENTBAD;
    }
    for (size_t i = 0; i < count; ++i) {
        // Index 4 goes out as P1 5, and the highest index, 254, as P1 255. A failed command ends
        // the loop, and the deletions before it stand.
        rc = sendCase3(handle, settings, kInsDelete, static_cast<uint8_t>(records[i].index + 1), 0x00,
                       Bytes(kDeleteText), kDeleteText.size(), reply);
        if (rc != OK) return rc;
    }
    return OK;
}

uint32_t FPAPI_Key::waitForCapture(void* handle, const _cosDeviceContext* settings, uint8_t* blocks) {
    // The user's finger sets the pace, not the exchange: the poll has its own
    // deadline, and the context's time-out bounds each question.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_imageWaitLimitMs);
    for (;;) {
        CmdSet_UKeyEx reply;
        uint32_t rc = sendCase1(handle, settings, kInsImage, 0x00, 0x00, reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen == 0) return RECEIVE_DATA_INVALID;
        rc = RecvParser_SKF::fpState2COSRet(reply.m_inData[0]);
        if (rc == OK) {
            // A finished capture needs a second byte, the block count; the first holds only the
            // state.
            if (reply.m_inDataLen < 2) return IN_DATA_INVALID;
            *blocks = reply.m_inData[1];
            return OK;
        }
        if (!KeepsPolling(rc)) return rc;
        // A key that never leaves its waiting states is not polled for ever.
        if (std::chrono::steady_clock::now() >= deadline) return DEV_TIMEOUT;
        CommUtil_Sleep(kImagePollSleepMs);
    }
}

uint32_t FPAPI_Key::readImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                              size_t* length) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    if (imageType != 3) return NOT_SUPPORTED;
    CmdSet_UKeyEx start;
    rc = sendCase1(handle, settings, kInsImageStart, 0x00, 0x00, start);
    if (rc != OK) return rc;
    uint8_t blocks = 0;
    rc = waitForCapture(handle, settings, &blocks);
    if (rc != OK) return rc;
    std::vector<uint8_t> image;
    try {
        // Reserves the upper bound, so 3 blocks take 10200 bytes. With each block capped below,
        // the inserts never outgrow it, and an allocation failure can arise only inside this try.
        image.reserve(static_cast<size_t>(blocks) * kImageBlockMaxBytes);
    } catch (...) {
        return HOST_MEMORY;
    }
    for (unsigned i = 0; i < blocks; ++i) {
        CmdSet_UKeyEx reply;
        // P1 1 asks for a block and P2 names it, whereas P1 0 in waitForCapture asks for the
        // state.
        rc = sendCase1(handle, settings, kInsImage, 0x01, static_cast<uint8_t>(i), reply);
        if (rc != OK) return rc;
        if (reply.m_inDataLen > kImageBlockMaxBytes) return IN_DATA_INVALID;
        image.insert(image.end(), reply.m_inData, reply.m_inData + reply.m_inDataLen);
    }
    return copyOut(image.data(), image.size(), out, length);
}

uint32_t FPAPI_Key::getSensorImage(void* handle, const _cosDeviceContext* settings, uint8_t imageType, uint8_t* out,
                                   size_t* length) {
    const uint32_t rc = readImage(handle, settings, imageType, out, length);
    // The abort follows failed reads too, and its own code is dropped so that the caller sees the
    // result of the read.
    abortFP(handle, settings);
    return rc;
}
