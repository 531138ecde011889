// The serial module exchange against a module played on an emulated serial
// line: frames on the wire, the sync hunt, frame faults and the retries of
// module commands.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdProtocal_SerialFPModule.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "sim/module/tty/ScriptedLine.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"
#include "support/JoinOnExit.h"

namespace {

using modulesim::Bytes;
using modulesim::concat;
using modulesim::Script;
using SerialModule = modulesim::ScriptedLine;

// Plays a fingerprint module on an emulated serial line and checks what the host exchange writes,
// accepts, refuses and repeats. A case composes a command set, lets a scripted module thread
// answer request by request, and then compares the return code, the frames the module saw and the
// reply left in the set. Frames are built by helpers apart from the library's own framer, so both
// sides must agree on the wire format. The module has to be running before a blocking sendCommand,
// and joined before its requests are read.
Bytes frame(const Bytes& payload, uint8_t flag = 0x00) { return modulesim::lineFrame(payload, flag); }
Bytes reply(uint8_t status, const Bytes& data = {}) { return modulesim::lineReply(status, data); }

constexpr uint32_t kSerialDevType = 20;
// Each read of an answer has the caller's time-out. A test in which any
// answer is expected gives it room for the noise before it and for a busy
// machine, whose pauses can pass 150 ms; a test of silence alone uses the
// short limit, which every try costs.
constexpr uint64_t kAnswerLimitMs = 1000;
constexpr uint64_t kReadLimitMs = 150;

// Copies the bytes out, so the result does not depend on what later happens to the set's buffer.
Bytes replyData(const CmdSet& set) { return Bytes(set.m_inData, set.m_inData + set.m_inDataLen); }

// Gives each case a fresh port, an open handle, an empty reply and a default request of command
// 0x0D without data. m_testbed is declared first and so destroyed last, after the members that
// work on its line; m_line is not deleted here.
class SerialFPModuleTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but not TearDown, which is why m_handle starts as
    // null and is tested before the disconnect.
    void SetUp() override {
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        m_line = m_testbed.addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(m_line, nullptr);
        m_settings.serialSettings = {57600, 0, 3, 0, 0};
        m_settings.timeoutValid = 1;
        m_settings.timeout = kAnswerLimitMs;
        DeviceIoEnumRecord record{};
        record.devType = kSerialDevType;
        std::strcpy(record.path, m_line->devNode().c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, &m_settings, &m_handle), 0u);
        ASSERT_EQ(m_reply.resetInData(), OK);
        ASSERT_EQ(m_request.compose(0x0D, nullptr, 0), OK);
    }

    void TearDown() override {
        if (m_handle != nullptr) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(m_handle, nullptr), 0u);
        }
    }

    // The module command with retries, against a module that follows script.
    uint32_t runCommand(const Script& script, std::vector<Bytes>* requests = nullptr) {
        SerialModule module(*m_line);
        module.start(script);
        const uint32_t rc =
            m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &m_request, &m_reply, &m_parser);
        const std::vector<Bytes>& seen = module.finish();
        // The list is copied while module is still in scope, since seen may refer to its storage.
        // The assignment replaces what an earlier run left in requests.
        if (requests != nullptr) *requests = seen;
        return rc;
    }

    simtty::TtyTestbed m_testbed;
    simtty::TtyPort* m_line = nullptr;
    _cosDeviceContext m_settings{};
    DeviceIoHandle* m_handle = nullptr;
    BaseAPIEx_SerialFPModule m_exchange;
    RecvParser_SModule m_parser;
    CmdSet_SModule m_request;
    CmdSet_SModule m_reply;
};

TEST_F(SerialFPModuleTest, ModuleCommandOnTheWireAndItsReply) {
    std::vector<Bytes> requests;
    EXPECT_EQ(runCommand({reply(0x00, {0x01, 0x02, 0x03})}, &requests), OK);
    ASSERT_EQ(requests.size(), 1u);
    // Sync EF 01 FF FF, then 00, flag 00, length 00 01, the command byte 0D and its CRC 0xDBE5,
    // high byte first. Spelled out in full so that one case does not lean on the frame helper.
    EXPECT_EQ(requests[0], (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x0D, 0xDB, 0xE5}));
    EXPECT_EQ(m_reply.m_status, 0x00);
    EXPECT_EQ(replyData(m_reply), (Bytes{0x01, 0x02, 0x03}));
}

TEST_F(SerialFPModuleTest, CommandDataTravelsInThePayload) {
    // The data holds the sync sequence itself. It must travel unescaped, as the length field alone
    // tells where the payload ends: here 1 + 6 = 7 bytes.
    const Bytes data = {0x00, 0xEF, 0x01, 0xFF, 0xFF, 0x7E};
    ASSERT_EQ(m_request.compose(0x31, data.data(), data.size()), OK);
    std::vector<Bytes> requests;
    EXPECT_EQ(runCommand({reply(0x00)}, &requests), OK);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], frame(concat({0x31}, data)));
    EXPECT_EQ(m_reply.m_inDataLen, 0u);
}

// With a single EF as noise the line reads EF EF 01 FF FF. The second EF fails as sync byte two
// but must be taken as a new first byte; were it dropped, the hunt would miss this frame. The last
// two cases pin the limit: 1023 mismatches are passed over, 1024 end the read.
TEST_F(SerialFPModuleTest, SyncHuntPassesOverNoise) {
    const struct {
        const char* name;
        Bytes noise;
        uint32_t result;
    } cases[] = {
        {"no noise", {}, OK},
        {"bytes and broken sync before the frame", {0x00, 0x11, 0xEF, 0x22, 0xEF, 0x01, 0xFF, 0x00}, OK},
        {"first sync byte twice", {0xEF}, OK},
        {"first sync byte after a partial match", {0xEF, 0x01, 0xEF}, OK},
        {"1023 mismatching bytes", Bytes(1023, 0x5A), OK},
        // Last: the frame after the noise stays on the line.
        {"1024 mismatching bytes", Bytes(1024, 0x5A), RECEIVE_DATA_INVALID},
    };
    for (const auto& c : cases) {
        const Bytes answer = concat(c.noise, reply(0x00, {0x42}));
        std::vector<Bytes> requests;
        // A value no case answers with, so a status of 0x00 left by the case before cannot pass
        // for a new one.
        m_reply.m_status = 0x77;
        EXPECT_EQ(runCommand({answer}, &requests), c.result) << c.name;
        EXPECT_EQ(requests.size(), 1u) << c.name;  // frame faults are not retried
        if (c.result == OK) {
            EXPECT_EQ(m_reply.m_status, 0x00) << c.name;
            EXPECT_EQ(replyData(m_reply), Bytes{0x42}) << c.name;
        }
        ASSERT_EQ(m_reply.resetInData(), OK);
    }
}

// Damage that arrives as a complete frame ends the command at once, unlike silence or a busy
// status. The frame without a status byte has length 0 and a matching CRC, so it is refused for
// its missing content. Flag 0x01 marks an encrypted payload, and no crypt parameters are passed
// here.
TEST_F(SerialFPModuleTest, FrameFaultsAreRefusedWithoutRetry) {
    Bytes badCrc = reply(0x00, {0x10, 0x20});
    badCrc.back() ^= 0x01;
    Bytes swappedCrc = reply(0x00, {0x10, 0x20});
    std::swap(swappedCrc[swappedCrc.size() - 2], swappedCrc[swappedCrc.size() - 1]);
    const struct {
        const char* name;
        Bytes answer;
        uint32_t result;
    } cases[] = {
        {"CRC off by one bit", badCrc, RECEIVE_DATA_INVALID},
        {"CRC low byte first", swappedCrc, RECEIVE_DATA_INVALID},
        {"no status byte", frame({}), RECEIVE_DATA_INVALID},
        {"encrypted without a session key", frame(Bytes(16, 0x33), 0x01), ARGUMENTBAD},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> requests;
        EXPECT_EQ(runCommand({c.answer}, &requests), c.result) << c.name;
        EXPECT_EQ(requests.size(), 1u) << c.name;
    }
}

TEST_F(SerialFPModuleTest, SilentModuleIsTriedFiveTimes) {
    m_settings.timeout = kReadLimitMs;
    std::vector<Bytes> requests;
    // Five scripted silences use up the five tries. The drain afterwards listens for 300 ms, twice
    // the read limit, so a further request would be noticed.
    EXPECT_EQ(runCommand(Script(5, std::nullopt), &requests), DEV_TIMEOUT);
    EXPECT_EQ(requests.size(), 5u);
    EXPECT_EQ(m_line->drainFromHost(2 * kReadLimitMs), Bytes{});  // no sixth try
}

// A try whose answer never came leaves that whole answer owed, whatever a
// later try's read found (here: an answer cut inside its header, then a
// reply refused for its CRC). The first try's answer, coming after the
// command gave up, later than the quiet that ends the rest of an answer but
// within twice the limit, is dropped before the next command is written.
TEST_F(SerialFPModuleTest, ASilentTryLeavesTheWholeAnswerOwed) {
    constexpr uint64_t kLimitMs = 500;
    // Lies between the limit of 500 ms and twice the limit, 1000 ms; the wait is counted from the
    // start of the thread, after the first command has returned.
    constexpr auto kFirstAnswerAfter = std::chrono::milliseconds(550);
    m_settings.timeout = kLimitMs;
    Bytes badCrc = reply(0x00, {0x10});
    badCrc.back() ^= 0x01;
    const Bytes answer = reply(0x00, {0x10});
    // Six of the eight header bytes, so the read runs out of time before the length is known.
    const Bytes cut(answer.begin(), answer.begin() + 6);
    // Silence and the cut answer each lead to another try; the bad CRC on the third ends the
    // command.
    EXPECT_EQ(runCommand({std::nullopt, cut, badCrc}), RECEIVE_DATA_INVALID);

    // The module: the first try's answer, then the next command's own.
    std::thread module([this, kFirstAnswerAfter] {
        std::this_thread::sleep_for(kFirstAnswerAfter);
        m_line->writeToHost(reply(0x00, {0x11}));
        // Answers 0x22 only after a request has been read. Had the command been written without
        // waiting for the owed answer, it would have picked up 0x11 instead.
        if (!SerialModule::readFrame(*m_line, 3000).empty()) m_line->writeToHost(reply(0x00, {0x22}));
    });
    // Needed for the ASSERT below: an early return that destroyed a joinable std::thread would
    // terminate the whole test program.
    const m7081test::JoinOnExit joined(module);
    ASSERT_EQ(m_reply.resetInData(), OK);
    const uint32_t rc =
        m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &m_request, &m_reply, &m_parser);
    module.join();
    EXPECT_EQ(rc, OK);
    EXPECT_EQ(replyData(m_reply), Bytes{0x22}) << "the next command took the first try's answer";
}

TEST_F(SerialFPModuleTest, ModuleThatAnswersLateWithinTheLimitIsHeard) {
    // Half a frame at once, the rest within the limit.
    const Bytes answer = reply(0x00, {0x09});
    // The 12-byte answer is cut after 6 bytes, inside the header, with a pause of 333 ms against a
    // limit of 1000 ms. An ASSERT in the lambda leaves only the lambda; the command in the main
    // thread then runs into its own time-outs.
    std::thread player([&] {
        const Bytes request = SerialModule::readFrame(*m_line, 3000);
        ASSERT_FALSE(request.empty());
        m_line->writeToHost(Bytes(answer.begin(), answer.begin() + 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerLimitMs / 3));
        m_line->writeToHost(Bytes(answer.begin() + 6, answer.end()));
    });
    EXPECT_EQ(m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &m_request, &m_reply,
                                     &m_parser),
              OK);
    player.join();
    EXPECT_EQ(replyData(m_reply), Bytes{0x09});
}

TEST_F(SerialFPModuleTest, BusyModuleIsAskedAgain) {
    std::vector<Bytes> requests;
    // Status 0xFF means busy and causes a new try. The second busy answer carries 0xAA, which must
    // not be left in front of the final data 05 06.
    EXPECT_EQ(runCommand({reply(0xFF), reply(0xFF, {0xAA}), reply(0x00, {0x05, 0x06})}, &requests), OK);
    EXPECT_EQ(requests.size(), 3u);
    // A repeat is the same frame byte for byte.
    for (const Bytes& request : requests) EXPECT_EQ(request, requests[0]);
    EXPECT_EQ(m_reply.m_status, 0x00);
    EXPECT_EQ(replyData(m_reply), (Bytes{0x05, 0x06}));
}

// One try and ten repeats. When the last is still busy the call returns OK with status 0xFF and
// that answer's data, so callers must look at m_status and not at the return code alone.
TEST_F(SerialFPModuleTest, ElevenBusyAnswersEndWithTheLastOne) {
    std::vector<Bytes> requests;
    EXPECT_EQ(runCommand(Script(11, reply(0xFF, {0x01})), &requests), OK);
    EXPECT_EQ(requests.size(), 11u);
    EXPECT_EQ(m_line->drainFromHost(2 * kReadLimitMs), Bytes{});  // no twelfth try
    EXPECT_EQ(m_reply.m_status, 0xFF);
    EXPECT_EQ(replyData(m_reply), Bytes{0x01});
}

TEST_F(SerialFPModuleTest, TimeOutsAndBusyAnswersAreCountedApart) {
    // Four silences and ten busy answers still leave a last try each.
    Script script(4, std::nullopt);
    script.insert(script.end(), 10, reply(0xFF));
    script.push_back(reply(0x00, {0x0A}));
    std::vector<Bytes> requests;
    EXPECT_EQ(runCommand(script, &requests), OK);
    EXPECT_EQ(requests.size(), 15u);
    EXPECT_EQ(replyData(m_reply), Bytes{0x0A});

    // A fifth silence ends the command, busy answers between them or not.
    Script failing = {reply(0xFF), std::nullopt, std::nullopt, reply(0xFF), std::nullopt, std::nullopt,
                      std::nullopt};
    EXPECT_EQ(runCommand(failing, &requests), DEV_TIMEOUT);
    EXPECT_EQ(requests.size(), 7u);
    EXPECT_EQ(m_line->drainFromHost(2 * kReadLimitMs), Bytes{});
}

TEST_F(SerialFPModuleTest, TracedCommandRunsAlike) {
    // Every trace line of the exchange is written, noise and faults included.
    // Without a log listener each line goes to the console, slowly.
    g_COSAPI_LibConfigure = 1;
    Bytes badCrc = reply(0x00, {0x01});
    badCrc.back() ^= 0xFF;
    std::vector<Bytes> requests;
    // The noise 00 EF 02 breaks off after a first sync byte and stands before a busy reply, so one
    // command goes through both the hunt and a repeat.
    EXPECT_EQ(runCommand({concat({0x00, 0xEF, 0x02}, reply(0xFF)), reply(0x00, {0x0B})}, &requests), OK);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(replyData(m_reply), Bytes{0x0B});
    EXPECT_EQ(runCommand({badCrc}), RECEIVE_DATA_INVALID);
    g_COSAPI_LibConfigure = 0;
}

// Of the statuses played here only 0xFF is repeated; 0xD2 comes back after a single request. OK
// says that a valid frame arrived, not that the module carried out the command.
TEST_F(SerialFPModuleTest, OtherStatusesAreReturnedAsAnswered) {
    // The exchange reports the answer; mapping other statuses is the caller's.
    std::vector<Bytes> requests;
    EXPECT_EQ(runCommand({reply(0xD2, {0x01})}, &requests), OK);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(m_reply.m_status, 0xD2);
}

// ---- session-key traffic, checked with OpenSSL's SM4 ----

Bytes sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding can add up to one whole block when encrypting, hence the 16 spare bytes.
    Bytes out(in.size() + 16);
    int len = 0;
    int total = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1;
    total = len;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<size_t>(total + len));
    return out;
}

TEST_F(SerialFPModuleTest, SessionKeyTrafficBothWays) {
    const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const Bytes iv(16, 0x5c);
    CmdCryptParam crypt;
    ASSERT_TRUE(crypt.allocateBuffers());
    ASSERT_TRUE(crypt.setKey(key.data(), key.size()));
    ASSERT_TRUE(crypt.setIv(iv.data(), iv.size()));
    const Bytes data = {0xA0, 0xA1};
    ASSERT_EQ(m_request.compose(0x52, data.data(), data.size()), OK);

    SerialModule module(*m_line);
    // The plaintext 00 77 88 is status and data; thirteen padding bytes bring it to one block. The
    // CRC added by frame covers the ciphertext, so the host has to check it before decrypting.
    module.start({frame(sm4Cbc(key, iv, {0x00, 0x77, 0x88}, true), 0x01)});
    EXPECT_EQ(m_exchange.sendCommand(m_handle, &m_settings, &crypt, nullptr, nullptr, &m_request, &m_reply,
                                     &m_parser),
              OK);
    const std::vector<Bytes>& requests = module.finish();
    ASSERT_EQ(requests.size(), 1u);
    const Bytes& sent = requests[0];
    // Ten bytes of header and CRC around one cipher block, which holds the command 0x52, two data
    // bytes and padding.
    ASSERT_EQ(sent.size(), 10u + 16u);
    EXPECT_EQ(sent[5], 0x01);
    // Cuts off the 8 header bytes and the 2 CRC bytes, leaving the ciphertext.
    EXPECT_EQ(sm4Cbc(key, iv, Bytes(sent.begin() + 8, sent.end() - 2), false), (Bytes{0x52, 0xA0, 0xA1}));
    EXPECT_EQ(m_reply.m_status, 0x00);
    EXPECT_EQ(replyData(m_reply), (Bytes{0x77, 0x88}));
}

// The frame itself is sound, with flag and CRC right, so only the decryption fails. That is tried
// again up to five requests, where a CRC fault ends the command after one.
TEST_F(SerialFPModuleTest, ReplyThatDoesNotDecryptIsTriedFiveTimes) {
    const Bytes key(16, 0x11);
    const Bytes iv(16, 0x22);
    CmdCryptParam crypt;
    ASSERT_TRUE(crypt.allocateBuffers());
    ASSERT_TRUE(crypt.setKey(key.data(), key.size()));
    ASSERT_TRUE(crypt.setIv(iv.data(), iv.size()));
    // A block whose padding is wrong under this key.
    Bytes garbage(16, 0x00);
    // A fixed block might by chance decrypt to valid padding, for example when its last byte comes
    // out as 01, so fill values are tried until the helper returns nothing.
    for (uint8_t fill = 0; sm4Cbc(key, iv, garbage, false).size() != 0; ++fill) garbage.assign(16, fill);
    ASSERT_TRUE(sm4Cbc(key, iv, garbage, false).empty());

    SerialModule module(*m_line);
    module.start(Script(5, frame(garbage, 0x01)));
    EXPECT_EQ(m_exchange.sendCommand(m_handle, &m_settings, &crypt, nullptr, nullptr, &m_request, &m_reply,
                                     &m_parser),
              CRYPTO_FAIL);
    EXPECT_EQ(module.finish().size(), 5u);
    EXPECT_EQ(m_line->drainFromHost(2 * kReadLimitMs), Bytes{});
}

// ---- the other kinds and the single halves ----

TEST_F(SerialFPModuleTest, RawBytesOutAndAWholeFrameIn) {
    const Bytes raw = {0x55, 0xAA, 0x00, 0x01};
    CmdSet_BinStream out;
    ASSERT_EQ(out.compose(raw.data(), raw.size()), OK);
    EXPECT_EQ(m_exchange.sendOutput(m_handle, &m_settings, nullptr, nullptr, nullptr, &out), OK);
    EXPECT_EQ(m_line->readFromHost(raw.size(), 2000), raw);

    const Bytes answer = reply(0x00, {0x61, 0x62});
    ASSERT_TRUE(m_line->writeToHost(concat({0x13, 0x37}, answer)));
    CmdSet_BinStream in;
    ASSERT_EQ(in.resetInData(), OK);
    EXPECT_EQ(m_exchange.sendInput(m_handle, &m_settings, nullptr, nullptr, nullptr, &in), OK);
    // Sync bytes and CRC included, the noise before them not.
    EXPECT_EQ(replyData(in), answer);
}

// The APDU is the payload as it stands, with no module command byte in front, and these kinds need
// no parser. CmdSet_UKeyBin keeps the status word 90 00 in its data, while CmdSet_UKeyEx splits it
// off: AB CD 6A 82 gives the data AB CD and m_sw 0x6A82.
TEST_F(SerialFPModuleTest, ApduKindsTravelInModuleFrames) {
    const Bytes apdu = {0x80, 0xCA, 0x00, 0x00, 0x02};
    CmdSet_UKeyBin request;
    ASSERT_EQ(request.compose(apdu.data(), apdu.size()), OK);
    CmdSet_UKeyBin whole;
    ASSERT_EQ(whole.resetInData(), OK);
    SerialModule module(*m_line);
    module.start({frame({0xAB, 0xCD, 0x90, 0x00})});
    EXPECT_EQ(m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &request, &whole), OK);
    ASSERT_EQ(module.finish().size(), 1u);
    EXPECT_EQ(module.finish()[0], frame(apdu));
    EXPECT_EQ(replyData(whole), (Bytes{0xAB, 0xCD, 0x90, 0x00}));

    CmdSet_UKeyEx extended;
    ASSERT_EQ(extended.resetInData(), OK);
    // The frame is put on the line without a request, since sendInput alone only reads.
    ASSERT_TRUE(m_line->writeToHost(frame({0xAB, 0xCD, 0x6A, 0x82})));
    EXPECT_EQ(m_exchange.sendInput(m_handle, &m_settings, nullptr, nullptr, nullptr, &extended), OK);
    EXPECT_EQ(extended.m_sw, 0x6A82);
    EXPECT_EQ(replyData(extended), (Bytes{0xAB, 0xCD}));
}

TEST_F(SerialFPModuleTest, RefusalsBeforeAnythingIsSent) {
    // Hides the reply() helper in this case. Without a parser a module command is refused,
    // although the APDU kinds run without one.
    CmdSet_SModule reply;
    EXPECT_EQ(m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &m_request, &reply, nullptr),
              ARGUMENTBAD);
    CmdSet_UKey other;
    ASSERT_EQ(other.compose(0x00, 0x84, 0x00, 0x00, 8), OK);
    EXPECT_EQ(m_exchange.sendOutput(m_handle, &m_settings, nullptr, nullptr, nullptr, &other), CMDSET_UNSUPPORTED);
    EXPECT_EQ(m_exchange.sendOutput(m_handle, &m_settings, nullptr, nullptr, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(m_exchange.sendInput(m_handle, &m_settings, nullptr, nullptr, nullptr, nullptr), ARGUMENTBAD);
    // Comes before the last call, which has no handle and so no line to write to.
    EXPECT_EQ(m_line->drainFromHost(50), Bytes{});
    // A transport refusal comes back as a library code.
    EXPECT_EQ(m_exchange.sendOutput(nullptr, &m_settings, nullptr, nullptr, nullptr, &m_request), ARGUMENTBAD);
}

TEST(CmdProtocalSerialFPModule, SyncBytesAndCrc) {
    CmdProtocal_SerialFPModule protocal;
    uint64_t len = 0;
    EXPECT_EQ(protocal.getSyncByteLen(&len), OK);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(protocal.getSyncByteLen(nullptr), ARGUMENTBAD);
    const uint8_t sync[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
    // Bytes after the fourth are not looked at, while three are too few and a start at the second
    // byte does not match.
    EXPECT_EQ(protocal.checkSyncBytes(sync, 5), OK);
    EXPECT_EQ(protocal.checkSyncBytes(sync, 3), RECEIVE_DATA_INVALID);
    EXPECT_EQ(protocal.checkSyncBytes(sync + 1, 4), RECEIVE_DATA_INVALID);
    EXPECT_EQ(protocal.checkSyncBytes(nullptr, 4), ARGUMENTBAD);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(protocal.checkSyncByte(sync[i], i), OK) << i;
        EXPECT_EQ(protocal.checkSyncByte(static_cast<uint8_t>(sync[i] ^ 0x10), i), RECEIVE_DATA_INVALID) << i;
    }
    // Valid positions are 0 to 3; position 4 is refused whatever the byte.
    EXPECT_EQ(protocal.checkSyncByte(0xFF, 4), RECEIVE_DATA_INVALID);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The published check value of CRC-16/KERMIT for the digits 1 to 9. It fixes the polynomial,
    // the bit order and the start value at once.
    EXPECT_EQ(CmdProtocal_SerialFPModule::crc16_calc(check, sizeof(check)), 0x2189);
}

}  // namespace
