// The CCore exchanges and their protocols, the message channel beneath the
// TF card, and the cores that yield the CCore families.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "APIs/AuthAPI/AuthAPI_CCoreTF.h"
#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "APIs/BaseAPIEx/BaseAPIEx_CCoreCryptStore.h"
#include "APIs/DevAPI/passthrough/DevAPI_CCoreBlockDisk.h"
#include "APIs/DevAPI/passthrough/DevAPI_CCoreTF.h"
#include "APIs/DiskAPI/DiskAPI_CCoreBlockDisk.h"
#include "APIs/WJETAPI/WJETAPI_CCoreTF.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/LocalChannelRows.h"
#include "DeviceIo/MessageChannel.h"
#include "DeviceIo/SdBlockRecords.h"
#include "Protocols/CmdProtocal_CCore.h"
#include "Protocols/CmdProtocal_CCoreCryptStore.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "bridge/MessageBridge.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CCoreProtocol, ApdusAndBytesGoOutUnframed) {
    CmdProtocal_CCore protocol;
    CmdSet_UKeyEx apdu;
    const uint8_t pin[] = {1, 2, 3};
    ASSERT_EQ(apdu.compose(0x80, 0x20, 0x00, 0x00, pin, 3), OK);
    uint8_t out[32];
    // len goes in as the room in out and comes back as the bytes written, so it is set again
    // before each wrap.
    uint64_t len = sizeof out;
    ASSERT_EQ(protocol.wrapCmd(nullptr, nullptr, &apdu, out, &len), OK);
    // Four header bytes, a three-byte length 00 00 03 and the data: 4 + 3 + 3 = 10 bytes, with
    // nothing added by the protocol.
    EXPECT_EQ(Bytes(out, out + len), (Bytes{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x03, 1, 2, 3}));

    CmdSet_BinStream bytes;
    ASSERT_EQ(bytes.compose(pin, 3), OK);
    len = sizeof out;
    ASSERT_EQ(protocol.wrapCmd(nullptr, nullptr, &bytes, out, &len), OK);
    EXPECT_EQ(Bytes(out, out + len), (Bytes{1, 2, 3}));
    CmdSet_BinStream empty;
    len = sizeof out;
    // A set that was never composed is not an error; it goes out as zero bytes.
    ASSERT_EQ(protocol.wrapCmd(nullptr, nullptr, &empty, out, &len), OK);
    EXPECT_EQ(len, 0u);
    len = 2;
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, &bytes, out, &len), BUFFER_TOO_SMALL);
    // On refusal len keeps the room given and does not report the 3 bytes needed.
    EXPECT_EQ(len, 2u);
    CmdSet_UKey shortApdu;
    // The type of the set is refused here, although len is still 2 from the call before.
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, &shortApdu, out, &len), CMDSET_UNSUPPORTED);
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, nullptr, out, &len), ARGUMENTBAD);
}

TEST(CCoreProtocol, AnswersSplitIntoDataAndStatusWord) {
    CmdProtocal_CCore protocol;
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), OK);
    // The last two bytes of a reply are the status word, high byte first, and what comes before is
    // data. 90 00 alone gives 0x9000 and no data; 07 08 63 C2 gives 0x63C2 and two data bytes.
    const uint8_t sw[] = {0x90, 0x00};
    ASSERT_EQ(protocol.unwrapCmd(nullptr, nullptr, sw, 2, &reply), OK);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(reply.m_inDataLen, 0u);
    const uint8_t one[] = {0x90};
    // One byte cannot hold a status word, so the reply is refused as malformed.
    EXPECT_EQ(protocol.unwrapCmd(nullptr, nullptr, one, 1, &reply), RECEIVE_DATA_INVALID);
    const uint8_t data[] = {7, 8, 0x63, 0xC2};
    ASSERT_EQ(reply.resetInData(), OK);
    // The protocol only splits the reply: a status other than 90 00 still unwraps with OK, and
    // judging it is left to the caller.
    ASSERT_EQ(protocol.unwrapCmd(nullptr, nullptr, data, 4, &reply), OK);
    EXPECT_EQ(reply.m_sw, 0x63C2);
    EXPECT_EQ(reply.m_inDataLen, 2u);

    CmdSet_BinStream whole;
    ASSERT_EQ(whole.resetInData(), OK);
    // A byte stream has no status word, so the same four bytes are all kept as data.
    ASSERT_EQ(protocol.unwrapCmd(nullptr, nullptr, data, 4, &whole), OK);
    EXPECT_EQ(Bytes(whole.m_inData, whole.m_inData + whole.m_inDataLen), Bytes(data, data + 4));
}

TEST(CCoreProtocol, TheCryptStoreTakesNoSets) {
    CmdProtocal_CCoreCryptStore protocol;
    CmdSet_BinStream set;
    uint8_t out[4];
    uint64_t len = sizeof out;
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, &set, out, &len), CMDSET_UNSUPPORTED);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, nullptr, out, 0, &set), CMDSET_UNSUPPORTED);
    // A missing set is an argument error, kept apart from a set of a kind the protocol does not
    // take.
    EXPECT_EQ(protocol.wrapCmd(nullptr, nullptr, nullptr, out, &len), ARGUMENTBAD);
    EXPECT_EQ(protocol.unwrapCmd(nullptr, nullptr, out, 0, nullptr), ARGUMENTBAD);
}

// A transport that keeps the context it was handed.
_deviceContext g_seen{};
// Kept at file scope because the function list holds plain function pointers, which cannot capture
// a test's locals. The count is not reset, so the check for exactly one call relies on a single
// test using recordContext.
int g_calls = 0;
uint32_t recordContext(void*, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                       uint32_t* outLen) {
    ++g_calls;
    // Copies the context but not the record behind operationParam, which belongs to the caller and
    // may be gone after the call. Afterwards the pointer may be compared with null but not
    // followed.
    g_seen = *ctx;
    // A disk operation travels wholly in the context. Any in or out bytes turn into ARGUMENTBAD,
    // which fails the OK expected from the read.
    return in == nullptr && inLen == 0 && out == nullptr && outLen == nullptr ? DeviceIoRet::OK
                                                                              : DeviceIoRet::ARGUMENTBAD;
}

TEST(CCoreCryptStore, HandsTheContextToTheTransport) {
    // Only the send slot is filled: the handle is built by hand, so nothing is connected or
    // disconnected. The handle keeps the list's address, so the list must outlive it.
    const DevFuncList list{nullptr, nullptr, nullptr, recordContext, nullptr};
    DeviceIoHandle handle{41, nullptr, &list};
    BaseAPIEx_CCoreCryptStore exchange;
    DiskAPI_CCoreBlockDisk disk(&exchange);
    std::vector<uint8_t> buffer(3 * 512);
    // The time limit must reach the transport, while the operation and its record must be put into
    // a separate context; the checks below look at both sides.
    _cosDeviceContext settings{};
    settings.timeoutValid = 1;
    settings.timeout = 1234;
    ASSERT_EQ(disk.readBlockData(&handle, &settings, 7, buffer.data(), 3), OK);
    EXPECT_EQ(g_seen.operation, kSdOpRead);
    EXPECT_EQ(g_seen.timeout, 1234u);
    EXPECT_NE(g_seen.operationParam, nullptr);
    EXPECT_EQ(g_calls, 1);
    // The caller's settings are not changed.
    EXPECT_EQ(settings.operation, 0u);
    EXPECT_EQ(settings.operationParam, nullptr);
    EXPECT_EQ(exchange.sendOutput(&handle, nullptr, nullptr, nullptr, nullptr, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(exchange.sendInput(&handle, nullptr, nullptr, nullptr, nullptr, nullptr), NOT_SUPPORTED);
}

// A transport that checks the read record while it is alive.
uint32_t checkReadRecord(void*, const _deviceContext* ctx, const unsigned char*, uint32_t, unsigned char*, uint32_t*) {
    // Each mismatch returns its own failure, so a wrong operation can be told from a wrong record.
    if (ctx->operation != kSdOpRead) return DeviceIoRet::COMMAND_INVALID;
    const auto* record = static_cast<const _device_paramter_read_sd*>(ctx->operationParam);
    // The block stays a sector number while the count becomes bytes: 3 x 512 = 1536.
    return record->block == 7 && record->length == 1536 ? DeviceIoRet::OK : DeviceIoRet::DEV_COMMAND_FAIL;
}

uint32_t failTransport(void*, const _deviceContext*, const unsigned char*, uint32_t, unsigned char*, uint32_t*) {
    return DeviceIoRet::COMMUNICATE_FAIL;
}

TEST(CCoreCryptStore, ReadRecordAndTransportFailures) {
    const DevFuncList checking{nullptr, nullptr, nullptr, checkReadRecord, nullptr};
    DeviceIoHandle handle{41, nullptr, &checking};
    BaseAPIEx_CCoreCryptStore exchange;
    DiskAPI_CCoreBlockDisk disk(&exchange);
    std::vector<uint8_t> buffer(3 * 512);
    EXPECT_EQ(disk.readBlockData(&handle, nullptr, 7, buffer.data(), 3), OK);
    const DevFuncList failing{nullptr, nullptr, nullptr, failTransport, nullptr};
    // Only the function list is swapped; handle, exchange and disk stay the same, so the failure
    // can come from nothing but the transport.
    handle.funcs = &failing;
    uint64_t size = 77;
    EXPECT_EQ(disk.getSectorSize(&handle, nullptr, &size), COMMUNICATE_FAIL);
    // The output is stored only on success: 77 must survive the failed call.
    EXPECT_EQ(size, 77u);
    DiskAPI_CCoreBlockDisk orphan(nullptr);
    // The handle still carries the failing transport, so BASEAPI_INVALID rather than
    // COMMUNICATE_FAIL shows that the missing exchange is noticed before anything is sent.
    EXPECT_EQ(orphan.getSectorSize(&handle, nullptr, &size), BASEAPI_INVALID);
}

TEST(MessageChannel, OneMessageEachWayAndTheTimeLimit) {
    // The handler returns the messages to send back. An empty list means no answer at all, which
    // the time limit check needs; a list holding one empty message would be an answer.
    simbridge::MessageBridge bridge([](const Bytes& request) {
        if (request == Bytes{0x00}) return std::vector<Bytes>{};  // silence
        return std::vector<Bytes>{Bytes(request.rbegin(), request.rend())};
    });
    void* transport = nullptr;
    ASSERT_EQ(MessageChannel_Connect_Ex(bridge.path().c_str(), nullptr, &transport), DeviceIoRet::OK);
    const unsigned char in[] = {1, 2, 3};
    unsigned char out[8];
    // Room on entry, answer length on return, so it is set again before every call.
    uint32_t outLen = sizeof out;
    ASSERT_EQ(MessageChannel_SendCmd_Ex(transport, nullptr, in, 3, out, &outLen), DeviceIoRet::OK);
    EXPECT_EQ(Bytes(out, out + outLen), (Bytes{3, 2, 1}));
    // An answer longer than the room is dropped whole.
    outLen = 2;
    EXPECT_EQ(MessageChannel_SendCmd_Ex(transport, nullptr, in, 3, out, &outLen), DeviceIoRet::BUFFER_TOO_SMALL);
    // A read-only call with nothing waiting gives no bytes at once.
    _deviceContext ctx{};
    ctx.mode = kDevCtxModeReadOnly;
    outLen = sizeof out;
    // This also shows that the dropped answer left nothing behind: a remainder of it would be read
    // here.
    EXPECT_EQ(MessageChannel_SendCmd_Ex(transport, &ctx, nullptr, 0, out, &outLen), DeviceIoRet::OK);
    EXPECT_EQ(outLen, 0u);
    // Silence runs into the time limit.
    ctx.mode = 0;
    ctx.timeoutValid = 1;
    ctx.timeout = 50;
    const unsigned char quiet[] = {0x00};
    outLen = sizeof out;
    EXPECT_EQ(MessageChannel_SendCmd_Ex(transport, &ctx, quiet, 1, out, &outLen), DeviceIoRet::TIMEOUT);
    EXPECT_EQ(MessageChannel_DisConnect_Ex(transport, nullptr), DeviceIoRet::OK);

    const std::string tooLong(200, 'x');
    // A name that is too long has its own code, apart from the CONNECT_FAIL of a name that leads
    // nowhere.
    EXPECT_EQ(MessageChannel_Connect_Ex(tooLong.c_str(), nullptr, &transport), DeviceIoRet::DEVNAME_TOO_LONG);
    EXPECT_EQ(MessageChannel_Connect_Ex("/tmp/m7081-nothing-here", nullptr, &transport), DeviceIoRet::CONNECT_FAIL);
}

// A bridge whose answer to a message is the message reversed: each answer
// names its command.
class EchoChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MessageChannel_Connect_Ex(bridge.path().c_str(), nullptr, &transport), DeviceIoRet::OK);
    }
    void TearDown() override { EXPECT_EQ(MessageChannel_DisConnect_Ex(transport, nullptr), DeviceIoRet::OK); }
    // The limit of a command the bridge answers at once is far beyond what
    // a held-up bridge thread takes; the one meant to run out is short.
    static constexpr uint32_t kAnsweredLimitMs = 5000;
    static constexpr uint32_t kRunsOutLimitMs = 150;
    // How long answers are polled for.
    static constexpr std::chrono::seconds kPollLimit{10};
    // Makes one channel call with the given mode and time limit and room for 64 bytes. answer is
    // overwritten every time and is empty after a failure or a write-only send, so a caller never
    // sees bytes of an earlier call and can poll until it is no longer empty.
    uint32_t exchange(uint32_t mode, const Bytes& in, Bytes* answer, uint32_t limitMs = kAnsweredLimitMs) {
        _deviceContext ctx{};
        ctx.mode = mode;
        ctx.timeoutValid = 1;
        ctx.timeout = limitMs;
        unsigned char out[64];
        uint32_t outLen = sizeof out;
        const uint32_t rc = MessageChannel_SendCmd_Ex(transport, &ctx, in.data(), static_cast<uint32_t>(in.size()),
                                                      out, &outLen);
        // OK from a write-only call says only that the message went out, so outLen is not taken as
        // an answer length.
        const bool answered = rc == DeviceIoRet::OK && mode != kDevCtxModeWriteOnly;
        *answer = answered ? Bytes(out, out + outLen) : Bytes{};
        return rc;
    }

    // Built with the fixture, before SetUp asks for its path. 0xE0 gets one message of no bytes,
    // which differs from silence.
    simbridge::MessageBridge bridge{[](const Bytes& request) {
        if (request == Bytes{0xE0}) return std::vector<Bytes>{Bytes{}};  // an empty message
        return std::vector<Bytes>{Bytes(request.rbegin(), request.rend())};
    }};
    void* transport = nullptr;
};

TEST_F(EchoChannel, ALateAnswerGoesToNoOne) {
    // The answer is held until the command has given up, so that it comes
    // after the command's limit however long the caller's thread was held
    // up before it looked at the channel.
    bridge.holdAnswers();
    Bytes answer;
    EXPECT_EQ(exchange(0, {0x10, 0x01}, &answer, kRunsOutLimitMs), DeviceIoRet::TIMEOUT);
    bridge.releaseHeld({0x10, 0x01}, std::chrono::steady_clock::now());
    // The late answer has come by now and waits in the channel: past the
    // window it was waited for in, and sent by the bridge's own record.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A default time point in sent means the answer has not gone yet. The 20 second bound turns a
    // stuck bridge into the failed assertion below instead of a hang.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         bridge.heldAnswers().at(0).sent == std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(bridge.heldAnswers().at(0).sent, std::chrono::steady_clock::time_point{}) << "the late answer never went";
    // The stale answer is 01 10. If it were handed out, n = 2 would get it instead of 02 10, and
    // each later command would get the answer of the one before; three rounds would show such a
    // shift.
    for (uint8_t n = 2; n <= 4; ++n) {
        ASSERT_EQ(exchange(0, {0x10, n}, &answer), DeviceIoRet::OK) << int(n);
        EXPECT_EQ(answer, (Bytes{n, 0x10})) << int(n);
    }
    // The same for a command sent write-only, whose answer is polled for.
    bridge.answerNextLate(std::chrono::milliseconds(200));
    // A write-only command returns before its answer exists, so no call is waiting when that
    // answer arrives.
    ASSERT_EQ(exchange(kDevCtxModeWriteOnly, {0x20, 0x01}, &answer), DeviceIoRet::OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(bridge.waitForLateAnswers(std::chrono::seconds(20)));
    // Sending the second command must make the unread answer to the first worthless: the polls
    // below may give nothing or 02 20, but not 01 20.
    ASSERT_EQ(exchange(kDevCtxModeWriteOnly, {0x20, 0x02}, &answer), DeviceIoRet::OK);
    // Polled until it comes, however long the bridge's thread is held up.
    for (const auto until = std::chrono::steady_clock::now() + kPollLimit;
         answer.empty() && std::chrono::steady_clock::now() < until;) {
        // A poll that finds nothing is OK with an empty answer, so the loop goes by the bytes and
        // any error ends the test at once.
        ASSERT_EQ(exchange(kDevCtxModeReadOnly, {}, &answer), DeviceIoRet::OK);
        if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(answer, (Bytes{0x02, 0x20}));
}

TEST_F(EchoChannel, AHangUpIsAnErrorAndAnEmptyMessageIsNot) {
    // Starts with a byte in it, so the empty result must come from the call.
    Bytes answer{0xFF};
    ASSERT_EQ(exchange(0, {0xE0}, &answer), DeviceIoRet::OK);
    EXPECT_TRUE(answer.empty());
    // An ordinary exchange afterwards shows that the empty message was not taken for the end of
    // the connection.
    ASSERT_EQ(exchange(0, {0x30}, &answer), DeviceIoRet::OK);
    EXPECT_EQ(answer, Bytes{0x30});

    bridge.hangUpOnNext();
    // The failure has to be COMMUNICATE_FAIL and not TIMEOUT: a closed connection is told apart
    // from a slow one.
    EXPECT_EQ(exchange(0, {0x31}, &answer), DeviceIoRet::COMMUNICATE_FAIL);
    // Every later call on the dead connection says so too.
    EXPECT_EQ(exchange(kDevCtxModeReadOnly, {}, &answer), DeviceIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(exchange(kDevCtxModeWriteOnly, {0x32}, &answer), DeviceIoRet::COMMUNICATE_FAIL);
}

TEST_F(EchoChannel, AHangUpWhileAnswersArePolledForIsAnError) {
    bridge.hangUpOnNext();
    Bytes answer;
    // The send itself succeeds; the hang-up can only be noticed by a later call.
    ASSERT_EQ(exchange(kDevCtxModeWriteOnly, {0x40}, &answer), DeviceIoRet::OK);
    uint32_t rc = DeviceIoRet::OK;
    for (const auto until = std::chrono::steady_clock::now() + kPollLimit;
         rc == DeviceIoRet::OK && std::chrono::steady_clock::now() < until;) {
        // Polls give OK and no bytes until the hang-up is seen. If the limit passes first, rc is
        // still OK and the last check fails.
        rc = exchange(kDevCtxModeReadOnly, {}, &answer);
        EXPECT_TRUE(answer.empty());
        if (rc == DeviceIoRet::OK) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rc, DeviceIoRet::COMMUNICATE_FAIL);
}

TEST_F(EchoChannel, TwoThreadsOnOneConnectionKeepTheirAnswers) {
    std::atomic<int> crossed{0};
    // Each command carries the thread's mark and the round, so the reversed answer names both: A1
    // 05 must come back as 05 A1. The round is cut to a byte and starts over after 255, which does
    // no harm because a thread waits for each answer before it sends the next.
    auto run = [&](uint8_t who) {
        for (int i = 0; i < 500; ++i) {
            Bytes answer;
            const uint8_t n = static_cast<uint8_t>(i);
            if (exchange(0, {who, n}, &answer) != DeviceIoRet::OK || answer != Bytes{n, who}) ++crossed;
        }
    };
    std::thread a(run, 0xA1);
    std::thread b(run, 0xB2);
    a.join();
    b.join();
    EXPECT_EQ(crossed.load(), 0);
}

TEST(LocalChannelRows, TheThreeDeviceTypesJoinTheUserSlots) {
    ASSERT_EQ(DeviceIo_AddLocalChannelRows(), DeviceIoRet::OK);
    // Adding the rows a second time is no error, so callers need not track whether it was done.
    EXPECT_EQ(DeviceIo_AddLocalChannelRows(), DeviceIoRet::OK);
    DevFuncList list{};
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(kDevTypeSafeFrameKey, &list), DeviceIoRet::OK);
    // Function addresses are compared to tell which transport a row leads to: the message channel
    // for the first two types, the block node for the third.
    EXPECT_EQ(list.SendCmd, g_MessageChannel_FuncList.SendCmd);
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(kDevTypeCCoreTF, &list), DeviceIoRet::OK);
    EXPECT_EQ(list.Connect, g_MessageChannel_FuncList.Connect);
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(kDevTypeCCoreBlockDisk, &list), DeviceIoRet::OK);
    EXPECT_EQ(list.Connect, g_BlockNode_FuncList.Connect);
}

TEST(CCoreCores, YieldTheirFamilies) {
    // Both types must yield the same set of families. dynamic_cast gives null for any other class,
    // so each check is on the object's real type and not just on its presence.
    for (_COSAPI_COSTYPE type : {39u, 43u}) {
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, type, &instance), OK) << type;
        EXPECT_NE(dynamic_cast<BaseAPIEx_CCore*>(instance->baseAPI()), nullptr) << type;
        EXPECT_NE(dynamic_cast<DevAPI_CCoreTF*>(instance->devAPI()), nullptr) << type;
        EXPECT_NE(dynamic_cast<AuthAPI_CCoreTF*>(instance->authAPI()), nullptr) << type;
        EXPECT_NE(dynamic_cast<WJETAPI_CCoreTF*>(instance->wjetAPI()), nullptr) << type;
        // A family that a core lacks is a null pointer, so callers must test for it before use.
        EXPECT_EQ(instance->diskAPI(), nullptr);
        // The instance is released before the pointer is used for the next one.
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 44, &instance), OK);
    EXPECT_NE(dynamic_cast<BaseAPIEx_CCoreCryptStore*>(instance->baseAPI()), nullptr);
    EXPECT_NE(dynamic_cast<DevAPI_CCoreBlockDisk*>(instance->devAPI()), nullptr);
    EXPECT_NE(dynamic_cast<DiskAPI_CCoreBlockDisk*>(instance->diskAPI()), nullptr);
    EXPECT_EQ(instance->authAPI(), nullptr);
    EXPECT_EQ(instance->wjetAPI(), nullptr);
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

TEST(CCoreCores, TheirFamiliesRefuseWithoutAnExchange) {
    AuthAPI_CCoreTF pins(nullptr);
    const uint8_t pin[] = {1};
    // Handle and context are null as well, yet the code names the missing exchange: that check
    // comes first.
    EXPECT_EQ(pins.verifyPIN(nullptr, nullptr, 0, pin, 1), BASEAPI_INVALID);
    // This operation is refused as such, whether or not there is an exchange.
    EXPECT_EQ(pins.reloadPIN(nullptr, nullptr, 0, pin, 1, 0, pin, 1), NOT_SUPPORTED);
    DevAPI_CCoreTF dev(nullptr);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0, &info), BASEAPI_INVALID);
    EXPECT_EQ(dev.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    size_t outLength = 0;
    EXPECT_EQ(dev.sendCommand(nullptr, nullptr, pin, 1, nullptr, &outLength), BASEAPI_INVALID);
}

}  // namespace
