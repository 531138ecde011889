#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceIo.h"

namespace {

// What the "invalid response" line shows of a read that was no answer.
constexpr uint64_t kShownBytes = 12;

void reportInvalid(const uint8_t* buffer) {
    std::printf("invalid response: ");
    for (uint64_t i = 0; i < kShownBytes; ++i) std::printf("%02x", buffer[i]);
    std::printf("\n");
}

}  // namespace

BaseAPIEx_6375Dramek::BaseAPIEx_6375Dramek() { m_protocal.reset(new (std::nothrow) CmdProtocal_6375Dramek); }

BaseAPIEx_6375Dramek::~BaseAPIEx_6375Dramek() = default;

uint32_t BaseAPIEx_6375Dramek::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam*,
                                           const CmdControlParam*, ProtocalParam_6375Dramek* param,
                                           const CmdSet* request, CmdSet* reply) {
    if (!m_protocal || param == nullptr) return ARGUMENTBAD;
    std::lock_guard<std::mutex> command(m_commandMutex);
    const uint16_t tag = param->m_tag;
    // Once this command ends, an answer with its tag is no one's.
    struct Remember {
        BaseAPIEx_6375Dramek* self;
        uint16_t tag;
        ~Remember() { self->rememberTag(tag); }
    } remember{this, tag};
    _deviceContext ctx;
    uint32_t rc = init_devctx(settings, &ctx);
    if (rc != OK) return rc;

    // Frames and answers may carry keys and PINs: wiped when freed.
    commcrypto::WipedBytes frame = commcrypto::NewWipedBytes(kWriteBufferBytes);
    if (!frame) return HOST_MEMORY;
    uint64_t frameLen = kWriteBufferBytes;
    rc = m_protocal->wrapCmd(nullptr, param, request, frame.get(), &frameLen);
    if (rc != OK) return rc;
    ctx.mode = kDevCtxModeWriteOnly;
    startCommand(handle);
    rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, frame.get(), static_cast<uint32_t>(frameLen),
                             nullptr, nullptr);
    if (rc != 0) return COSCommon_DeviceIoRetConvert(rc);

    const uint64_t sentAt = CommUtil_GetTickCount();
    commcrypto::WipedBytes answer = commcrypto::NewWipedBytes(kReadBufferBytes);
    if (!answer) return HOST_MEMORY;
    // Only where the answer's tag is compared does it tell whose answer this
    // is; an APDU answer is taken whatever its tag bytes hold.
    const bool tagCompared = CmdProtocal_6375Dramek::comparesTag(reply);
    ctx.mode = kDevCtxModeReadOnly;
    for (uint32_t read = 1; read <= kMaxReads; ++read) {
        std::memset(answer.get(), 0, kReadBufferBytes);
        uint32_t answerLen = static_cast<uint32_t>(kReadBufferBytes);
        rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, nullptr, 0, answer.get(), &answerLen);
        if (rc != 0) return COSCommon_DeviceIoRetConvert(rc);
        if (answerLen > kReadBufferBytes) return RECEIVE_DATA_INVALID;
        uint16_t answerTag = 0;
        if (tagCompared && CmdProtocal_6375Dramek::answerTag(answer.get(), answerLen, &answerTag) &&
            answerTag != tag && isEarlierTag(answerTag)) {
            // An earlier command's answer, come after it gave up.
        } else if (CmdProtocal_6375Dramek::isAnswer(answer.get(), answerLen)) {
            rc = m_protocal->unwrapCmd(nullptr, param, answer.get(), answerLen, reply);
            if (rc != DEV_BUSY) return rc;
        } else {
            reportInvalid(answer.get());
        }
        if (read < kMaxReads) CommUtil_Sleep(read);
    }
    // The answer may still come, after the polls: it is owed by the key, and
    // the next command waits for it first.
    oweWhole(handle, CommUtil_GetTickCount() - sentAt);
    return DEV_TIMEOUT;
}

bool BaseAPIEx_6375Dramek::isEarlierTag(uint16_t tag) const {
    const auto kept = m_earlierTags.begin() + static_cast<std::ptrdiff_t>(m_earlierCount);
    return std::find(m_earlierTags.begin(), kept, tag) != kept;
}

void BaseAPIEx_6375Dramek::rememberTag(uint16_t tag) {
    auto kept = m_earlierTags.begin() + static_cast<std::ptrdiff_t>(m_earlierCount);
    auto found = std::find(m_earlierTags.begin(), kept, tag);
    if (found == kept && m_earlierCount == kEarlierTags) found = m_earlierTags.begin();  // the oldest goes
    if (found != kept) {
        std::rotate(found, found + 1, kept);
        m_earlierTags[m_earlierCount - 1] = tag;
        return;
    }
    m_earlierTags[m_earlierCount++] = tag;
}

uint32_t BaseAPIEx_6375Dramek::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                          const CmdControlParam*, ProtocalParam_6375Dramek*, const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_6375Dramek::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                         const CmdControlParam*, ProtocalParam_6375Dramek*, CmdSet*) {
    return NOT_SUPPORTED;
}
