#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"

#include <climits>
#include <cstring>
#include <new>

#include "DeviceIo/CommUtility/CommLockGuard.h"
#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/ApduCommand.h"
#include "Protocols/CmdProtocal_CCIDKey.h"

namespace {

// The CCID transport's own lock for a reader is named so; sharing it lets
// the transport take it again inside a round.
constexpr const char* kLockPrefix = "USBCCID_Lock_";
constexpr uint64_t kDeviceNameSize = 512;
constexpr uint64_t kStatusWordBytes = 2;
constexpr uint8_t kSw1WrongLe = 0x6C;
constexpr uint8_t kSw1MoreData = 0x61;
constexpr uint8_t kGetResponse[] = {0x00, 0xC0, 0x00, 0x00};
// A GET RESPONSE brings at most 256 bytes; a card that keeps answering 61 xx
// past what the answer buffer holds is stopped after this many rounds.
constexpr uint64_t kMaxGetResponseRounds = kCmdFrameBufferSize / 256;

}  // namespace

BaseAPIEx_CCIDKey::BaseAPIEx_CCIDKey() { m_protocal.reset(new (std::nothrow) CmdProtocal_CCIDKey); }

BaseAPIEx_CCIDKey::~BaseAPIEx_CCIDKey() { releaseLock(); }

void BaseAPIEx_CCIDKey::releaseLock() {
    if (m_lock != nullptr) CommUtil_Mutex_Destroy(m_lock);
    m_lock = nullptr;
    m_lockName.clear();
}

uint32_t BaseAPIEx_CCIDKey::initCommunicateMutex(const uint8_t* name, uint64_t len) {
    if (name == nullptr) return len == 0 ? OK : ARGUMENTBAD;
    const char* text = reinterpret_cast<const char*>(name);
    const size_t length = strnlen(text, static_cast<size_t>(len < kDeviceNameSize ? len : kDeviceNameSize));
    std::string lockName;
    try {
        lockName = std::string(kLockPrefix) + std::string(text, length);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    releaseLock();
    const uint32_t rc = CommUtil_Mutex_Init(lockName.c_str(), &m_lock);
    if (rc != 0) {
        m_lock = nullptr;
        return COSCommon_CommUtilRetConvert(rc);
    }
    m_lockName = std::move(lockName);
    return OK;
}

uint32_t BaseAPIEx_CCIDKey::sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                        const CmdControlParam* /*control*/, ProtocalParam_CCIDKey* param,
                                        const CmdSet* request, CmdSet* reply) {
    if (!m_protocal) return ARGUMENTBAD;
    _deviceContext ctx;
    uint32_t rc = makeContext(settings, Phase::Command, &ctx);
    if (rc != OK) return rc;
    FrameBuffer command;
    uint64_t commandLen = 0;
    rc = wrapInto(crypt, param, request, command, &commandLen);
    if (rc != OK) return rc;
    FrameBuffer answer;
    FrameBuffer round;
    if (!answer.valid() || !round.valid()) return HOST_MEMORY;

    // The command, its resend and its GET RESPONSE rounds form one round
    // on the reader: no other command may fall between them.
    CommLockGuard guard(m_lock);
    rc = guard.lock();
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

    uint64_t answerLen = FrameBuffer::size();
    startCommand(handle);
    rc = transfer(handle, &ctx, command.data(), commandLen, answer, &answerLen);
    if (rc != OK) return rc;
    if (answerLen < kStatusWordBytes) return RECEIVE_DATA_INVALID;

    uint8_t sw1 = answer.data()[answerLen - 2];
    uint8_t sw2 = answer.data()[answerLen - 1];
    uint64_t leOffset = 0;
    // Only a short case 2 or case 4 command has an Le to correct; any other
    // command keeps the 6C xx answer for its caller to judge.
    if (sw1 == kSw1WrongLe && Apdu_ShortLeOffset(command.data(), commandLen, &leOffset)) {
        *command.room(leOffset, 1) = sw2;
        answerLen = FrameBuffer::size();
        rc = transfer(handle, &ctx, command.data(), commandLen, answer, &answerLen);
        if (rc != OK) return rc;
        if (answerLen < kStatusWordBytes) return RECEIVE_DATA_INVALID;
    } else if (sw1 == kSw1MoreData) {
        // The joined answer: the data of every round, then the last status word.
        uint64_t joinedLen = 0;
        uint8_t getResponse[sizeof kGetResponse + 1];
        std::memcpy(getResponse, kGetResponse, sizeof kGetResponse);
        for (uint64_t rounds = 0; sw1 == kSw1MoreData; ++rounds) {
            if (rounds == kMaxGetResponseRounds) return RECEIVE_DATA_INVALID;
            getResponse[sizeof kGetResponse] = sw2;
            uint64_t roundLen = FrameBuffer::size();
            rc = transfer(handle, &ctx, getResponse, sizeof getResponse, round, &roundLen);
            if (rc != OK) return rc;
            if (roundLen < kStatusWordBytes) return RECEIVE_DATA_INVALID;
            const uint64_t dataLen = roundLen - kStatusWordBytes;
            if (joinedLen + dataLen > FrameBuffer::size() - kStatusWordBytes) return RECEIVE_DATA_INVALID;
            std::memcpy(answer.room(joinedLen, dataLen), round.data(), dataLen);
            joinedLen += dataLen;
            sw1 = round.data()[roundLen - 2];
            sw2 = round.data()[roundLen - 1];
        }
        uint8_t* status = answer.room(joinedLen, kStatusWordBytes);
        status[0] = sw1;
        status[1] = sw2;
        answerLen = joinedLen + kStatusWordBytes;
    }
    return m_protocal->unwrapCmd(crypt, param, answer.data(), answerLen, reply);
}

uint32_t BaseAPIEx_CCIDKey::resetReader(void* handle, const _cosDeviceContext* settings, uint8_t* atr,
                                        uint64_t* atrLen) {
    _deviceContext ctx;
    uint32_t rc = init_devctx(settings, &ctx);
    if (rc != OK) return rc;
    if (atrLen == nullptr) return ARGUMENTBAD;
    // The transport counts in 32 bits; a larger buffer is offered as the
    // largest it can name.
    uint32_t length = *atrLen > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*atrLen);
    rc = DeviceIo_Reset_Ex(static_cast<DeviceIoHandle*>(handle), &ctx, atr, &length);
    if (rc == DeviceIoRet::OK || rc == DeviceIoRet::BUFFER_TOO_SMALL) *atrLen = length;
    return rc == DeviceIoRet::OK ? OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t BaseAPIEx_CCIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                       ProtocalParam_CCIDKey*, const CmdSet*) {
    return NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      ProtocalParam_CCIDKey*, CmdSet*) {
    return NOT_SUPPORTED;
}
