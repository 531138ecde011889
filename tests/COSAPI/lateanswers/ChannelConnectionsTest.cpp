// Two connections to one message-channel device (the CCore TF card's row,
// device type 40; the SAFE-frame key's row, 114, uses the same transport):
// each connection has a socket of its own, so what one connection owes can
// only come on that socket. A healthy connection pays nothing for the other's
// owed answer, and one connection's wait leaves the other's owed answer
// owed: each connection's next command gets its own answer. Through the
// exchange object and the real transport, against a simulated peer that
// answers each request on the socket it came on (51 tag: A1 tag 90 00), in
// order: a late answer holds up the later answers on its connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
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

// The caller's time-out; a late answer comes a whole time-out past the
// command's own read and a whole time-out inside the window after it
// (twice the time-out), so a caller stalled on a crowded machine lands on
// neither side of it, and late enough that the other connection's command
// is written before it.
constexpr uint64_t kTimeoutMs = 1000;
constexpr auto kLateBy = milliseconds(kTimeoutMs * 2);

class TwoChannelConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DeviceIo_AddLocalChannelRows(), DeviceIoRet::OK);
        bridge.keepAnswersInOrder();
        first = Connect();
        second = Connect();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
    }
    void TearDown() override {
        for (DeviceIoHandle* handle : {first, second}) {
            if (handle != nullptr) DeviceIo_DisConnect_Ex(handle, nullptr);
        }
    }

    DeviceIoHandle* Connect() {
        DeviceIoEnumRecord record{};
        record.devType = kDevTypeCCoreTF;
        std::snprintf(record.path, sizeof record.path, "%s", bridge.path().c_str());
        DeviceIoHandle* handle = nullptr;
        return DeviceIo_Connect_Ex(&record, &settings, &handle) == DeviceIoRet::OK ? handle : nullptr;
    }
    uint32_t Send(DeviceIoHandle* handle, uint8_t tag, Bytes* reply) {
        return lateanswers::SendBytes<ProtocalParam_CCore>(exchange, handle, &settings, nullptr, {0x51, tag},
                                                          std::nullopt, reply);
    }
    // The command's own answer is the reply.
    void ExpectOwnAnswer(DeviceIoHandle* handle, uint8_t tag, const char* which) {
        Bytes reply;
        ASSERT_EQ(Send(handle, tag, &reply), OK) << which << ", tag " << int(tag);
        EXPECT_EQ(reply, Own(tag)) << which << ", tag " << int(tag);
    }
    static Bytes Own(uint8_t tag) { return {0xA1, tag, 0x90, 0x00}; }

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
};

TEST_F(TwoChannelConnections, AHealthyConnectionPaysNothingForTheOthersOwedAnswer) {
    bridge.answerNextLate(kLateBy);
    Bytes reply;
    ASSERT_EQ(Send(first, 0x01, &reply), DEV_TIMEOUT);

    // The first connection's answer can never come on the second's socket.
    const Clock::time_point sent = Clock::now();
    ExpectOwnAnswer(second, 0x02, "second connection");
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
    EXPECT_LT(static_cast<uint64_t>(took), kTimeoutMs) << "the healthy connection's command took " << took << " ms";

    // The late answer still goes before the first connection's next command.
    ExpectOwnAnswer(first, 0x03, "first connection");
    ExpectOwnAnswer(second, 0x04, "second connection");
}

TEST_F(TwoChannelConnections, LateAnswersStayOwedByTheirOwnConnection) {
    // Both connections' answers come late, each inside its window.
    bridge.answerNextLate(kLateBy);
    Bytes reply;
    ASSERT_EQ(Send(first, 0x01, &reply), DEV_TIMEOUT);
    bridge.answerNextLate(kLateBy);
    ASSERT_EQ(Send(second, 0x02, &reply), DEV_TIMEOUT);

    // The first connection's wait takes its own late answer; the second's
    // is still on its way, before the answer to its next command, and still
    // owed when that command goes.
    ExpectOwnAnswer(first, 0x03, "first connection");
    ExpectOwnAnswer(second, 0x04, "second connection");
    for (uint8_t tag = 0x05; tag <= 0x08; ++tag) ExpectOwnAnswer(tag % 2 != 0 ? first : second, tag, "in turn");
}

}  // namespace
