// Two connections to one message-channel device (the CCore TF card's row,
// device type 40; the SAFE-frame key's row, 114, uses the same transport):
// each connection has a socket of its own, so what one connection owes can
// only come on that socket. A healthy connection pays nothing for the other's
// owed answer, and one connection's wait leaves the other's owed answer
// owed: each connection's next command gets its own answer. Through the
// exchange object and the real transport, against a simulated peer that
// answers each request on the socket it came on (51 tag: A1 tag 90 00).
//
// The peer's late answers follow the test's events, not the speed of its
// threads: the peer holds a command's answer until the command has failed,
// then sends it at the time the test names, or at once ahead of the answer
// to its connection's next command when that command comes first (written
// while the answer was still due). The window a silent time-out opens ends
// three time-outs after the command was called at the soonest (the failed
// read's time-out, then twice that): a run where the peer sent a late answer
// later than that (a crowd held up its threads) cannot tell a library that
// waited from one that did not, and is made again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "COSAPI/lateanswers/LinkCommands.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/LocalChannelRows.h"
#include "bridge/MessageBridge.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The caller's time-out. A late answer the peer sends by its time comes
// twice that after its command was called: a whole time-out past the
// command's own read, and a whole time-out inside the soonest end of the
// window after it.
constexpr uint64_t kTimeoutMs = 2000;
constexpr auto kLateBy = milliseconds(kTimeoutMs * 2);
constexpr auto kWindowEndsNoSooner = milliseconds(kTimeoutMs * 3);
// Runs of a case before it says that it could not judge.
constexpr int kRuns = 3;
constexpr const char* kCouldNotJudge =
    "in every run the crowded machine held the peer's late answer past the soonest end of the window, "
    "where a library may take it: nothing to judge";

Bytes Request(uint8_t tag) { return {0x51, tag}; }
Bytes Own(uint8_t tag) { return {0xA1, tag, 0x90, 0x00}; }

// What a command gave.
struct Outcome {
    uint32_t code = 0;
    Bytes reply;
};

class TwoChannelConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DeviceIo_AddLocalChannelRows(), DeviceIoRet::OK);
        Reconnect();
    }
    void TearDown() override { Disconnect(); }

    DeviceIoHandle* Connect() {
        DeviceIoEnumRecord record{};
        record.devType = kDevTypeCCoreTF;
        std::snprintf(record.path, sizeof record.path, "%s", bridge.path().c_str());
        DeviceIoHandle* handle = nullptr;
        return DeviceIo_Connect_Ex(&record, &settings, &handle) == DeviceIoRet::OK ? handle : nullptr;
    }
    void Disconnect() {
        for (DeviceIoHandle** handle : {&first, &second}) {
            if (*handle != nullptr) DeviceIo_DisConnect_Ex(*handle, nullptr);
            *handle = nullptr;
        }
    }
    void Reconnect() {
        Disconnect();
        first = Connect();
        second = Connect();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
    }

    // One command through the exchange object.
    Outcome Send(BaseAPIEx_CCore& through, DeviceIoHandle* handle, uint8_t tag) {
        Outcome got;
        got.code = lateanswers::SendBytes<ProtocalParam_CCore>(through, handle, &settings, nullptr, Request(tag),
                                                               std::nullopt, &got.reply);
        return got;
    }
    // Sends the command and keeps what it gave.
    void Run(DeviceIoHandle* handle, uint8_t tag) { outcomes[tag] = Send(exchange, handle, tag); }
    // From now on the peer holds its answers; returns when that began.
    Clock::time_point HoldAnswers() {
        bridge.holdAnswers();
        return Clock::now();
    }
    // The peer sends the answer to the command of `tag`, which was called
    // at `called` and has failed, at `at`.
    void SendLateAnswer(uint8_t tag, Clock::time_point called, Clock::time_point at) {
        windowsEndNoSooner[Request(tag)] = called + kWindowEndsNoSooner;
        bridge.releaseHeld(Request(tag), at);
    }
    // Runs the case on fresh connections until the peer sent every late
    // answer of a run before its window could end; false when it never did.
    bool RunJudged(const std::function<void()>& runCase) {
        for (int run = 0; run < kRuns; ++run) {
            if (run > 0) Reconnect();
            if (HasFatalFailure()) return false;
            outcomes.clear();
            windowsEndNoSooner.clear();
            const size_t heldBefore = bridge.heldAnswers().size();
            runCase();
            const std::vector<simbridge::MessageBridge::HeldAnswer> held = bridge.heldAnswers();
            bool kept = true;
            for (size_t i = heldBefore; i < held.size(); ++i) {
                const auto windowEnd = windowsEndNoSooner.find(held[i].request);
                if (windowEnd != windowsEndNoSooner.end() && held[i].sent > windowEnd->second) kept = false;
            }
            if (kept) return true;
        }
        return false;
    }

    void ExpectCode(uint8_t tag, uint32_t code) { EXPECT_EQ(outcomes[tag].code, code) << "tag " << int(tag); }
    // The command's own answer is the reply.
    void ExpectOwnAnswer(uint8_t tag, const char* which) {
        EXPECT_EQ(outcomes[tag].code, OK) << which << ", tag " << int(tag);
        EXPECT_EQ(outcomes[tag].reply, Own(tag)) << which << ", tag " << int(tag);
    }

    simbridge::MessageBridge bridge{[](const Bytes& request) -> std::vector<Bytes> {
        if (request.size() != 2 || request[0] != 0x51) return {};
        return {Own(request[1])};
    }};
    _cosDeviceContext settings = [] {
        _cosDeviceContext s{};
        s.timeoutValid = 1;
        s.timeout = kTimeoutMs;
        return s;
    }();
    BaseAPIEx_CCore exchange;
    DeviceIoHandle* first = nullptr;
    DeviceIoHandle* second = nullptr;
    // What each command of the run gave, by tag.
    std::map<uint8_t, Outcome> outcomes;
    // Per late answer of the run, by its request: the soonest its window
    // can end.
    std::map<Bytes, Clock::time_point> windowsEndNoSooner;
};

TEST_F(TwoChannelConnections, AHealthyConnectionPaysNothingForTheOthersOwedAnswer) {
    const bool judged = RunJudged([this] {
        const Clock::time_point called = HoldAnswers();
        Run(first, 0x01);
        ExpectCode(0x01, DEV_TIMEOUT);
        SendLateAnswer(0x01, called, called + kLateBy);
        // The first connection's answer can never come on the second's socket.
        const Clock::time_point sent = Clock::now();
        Run(second, 0x02);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
        EXPECT_LT(static_cast<uint64_t>(took), kTimeoutMs) << "the healthy connection's command took " << took << " ms";
        ExpectOwnAnswer(0x02, "second connection");
        // The late answer still goes before the first connection's next command.
        Run(first, 0x03);
        Run(second, 0x04);
    });
    if (!judged) GTEST_SKIP() << kCouldNotJudge;
    ExpectOwnAnswer(0x03, "first connection");
    ExpectOwnAnswer(0x04, "second connection");
}

TEST_F(TwoChannelConnections, LateAnswersStayOwedByTheirOwnConnection) {
    const bool judged = RunJudged([this] {
        // Both connections' commands fail at once, so that neither waits
        // for what the other owes (a library that shares one record among
        // the connections would), then both answers come late: the first
        // connection's at once, the second's a time-out later, inside both
        // windows.
        const Clock::time_point called = HoldAnswers();
        Outcome other;
        std::thread onSecond([&] {
            BaseAPIEx_CCore own;
            other = Send(own, second, 0x02);
        });
        Run(first, 0x01);
        onSecond.join();
        outcomes[0x02] = other;
        ExpectCode(0x01, DEV_TIMEOUT);
        ExpectCode(0x02, DEV_TIMEOUT);
        SendLateAnswer(0x01, called, Clock::now());
        SendLateAnswer(0x02, called, called + kLateBy);
        // The first connection's wait takes its own late answer; the
        // second's is still held when that command goes, and still owed.
        Run(first, 0x03);
        Run(second, 0x04);
        for (uint8_t tag = 0x05; tag <= 0x08; ++tag) Run(tag % 2 != 0 ? first : second, tag);
    });
    if (!judged) GTEST_SKIP() << kCouldNotJudge;
    ExpectOwnAnswer(0x03, "first connection");
    ExpectOwnAnswer(0x04, "second connection");
    for (uint8_t tag = 0x05; tag <= 0x08; ++tag) ExpectOwnAnswer(tag, "in turn");
}

}  // namespace
