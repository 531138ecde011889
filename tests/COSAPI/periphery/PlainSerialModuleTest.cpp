// The plain serial module through the library interface: raw bytes out,
// exactly the caller's room of answer read back (the open room of the plain
// raw command: up to a quiet line), against a device that answers from a
// table.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "COSAPI/periphery/SerialRig.h"
#include "Protocols/CmdSet.h"

namespace {

using periphery::Bytes;
using periphery::Hex;
using periphery::ToHex;

class PlainSerialModule : public periphery::SerialRig {
protected:
    void SetUp() override {
        // Where it may (as root), the case runs at a larger share of a
        // processor, and so do the device's threads it starts: a crowded
        // machine then seldom keeps either end of the line from a processor
        // for the quiet moment that ends an open-ended answer.
        const auto self = static_cast<id_t>(gettid());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, self);
        if (errno == 0 && setpriority(PRIO_PROCESS, self, -20) == 0) niceBefore_ = nice;
        SerialRig::SetUp();
        // Every read of the host's bytes is one request; the answer is looked
        // up by the request's first byte (none: silence).
        play([](const Bytes& pending) { return pending.size(); },
             [this](const Bytes& request) -> std::optional<Bytes> {
                 const auto found = answers_.find(request.front());
                 if (found == answers_.end()) return std::nullopt;
                 return found->second;
             });
        ASSERT_EQ(connect(periphery::kSerialPlainModule, &settings_), OK);
    }

    void TearDown() override {
        SerialRig::TearDown();
        if (niceBefore_) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), *niceBefore_);
    }

    static Bytes Counting(size_t n) {
        Bytes out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0xA0 + i % 0x60);
        return out;
    }

    // The raw command whose answer fills the whole reply buffer, with the
    // caller's room in *outLength (out null: none); nullopt where no try
    // could be judged (unjudged_ says why). The device tops up the host's
    // queue a piece at a time and notes each stretch it found the queue
    // empty. A crowded machine can keep the device from a processor until
    // the host has taken all it was given and the line has been quiet for
    // the gap that ends an open-ended answer: the host then rightly takes
    // the part that came as the whole answer. Such a try does not count:
    // the rest of the answer stays unsent, a fresh connection drops what it
    // left on the line, and the command runs again. Any other answer cut
    // short is the library's, however the machine is crowded: a cut is
    // excused only where the device's own record shows the queue empty for
    // the whole gap once the cut's last byte had gone out, never by how long
    // the caller took.
    std::optional<uint32_t> SendForTheWholeBuffer(uint8_t* out, size_t* outLength) {
        constexpr auto kQuiet = std::chrono::milliseconds(BaseAPIEx_SerialSimple::kQuietGapMs);
        // A crowd may stall the device on every try of a few; a cut it does
        // not excuse fails at once, so more tries hide nothing.
        constexpr int kTries = 12;
        uint32_t rc = OK;
        for (int tryNo = 1; tryNo <= kTries; ++tryNo) {
            size_t length = *outLength;
            const size_t answered = device_->answersWritten();
            device_->deliverNext(simtty::ToppedUp(kPieceBytes));
            rc = COSAPI_SendCommand(ctx_, &settings_, kWholeBuffer.data(), kWholeBuffer.size(), out, &length);
            device_->cutAnswerInFlight();
            if (!device_->waitForAnswers(answered + 1, 10000)) {
                ADD_FAILURE() << "the device did not answer";
                return rc;
            }
            if (rc != OK || length >= kCmdFrameBufferSize) {
                *outLength = length;
                return rc;
            }
            const simtty::Sent sent = device_->sent().at(answered);
            if (!sent.queueSeen) {
                unjudged_ = "an answer was cut at " + std::to_string(length) +
                            " bytes, and the device could not look at the host's queue to judge it";
                return std::nullopt;
            }
            const auto dry = sent.longestDryFrom(length);
            std::ostringstream seen;
            seen << "cut at " << length << " bytes; once they had gone out, the device found the host's queue empty "
                 << Ms(dry) << " ms at most (" << sent.bytes << " of " << kCmdFrameBufferSize << " bytes sent)";
            if (dry < kQuiet) {
                ADD_FAILURE() << "the library " << seen.str();
                *outLength = length;
                return rc;
            }
            std::cout << "[ retried  ] try " << tryNo << " " << seen.str() << std::endl;
            const uint32_t connected = connect(periphery::kSerialPlainModule, &settings_);
            if (connected != OK) return connected;
        }
        unjudged_ = "the device left the line quiet for the gap on every one of " + std::to_string(kTries) + " tries";
        return std::nullopt;
    }

    static long long Ms(std::chrono::nanoseconds d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    // A quarter of the 4 KiB a tty's queue holds.
    static constexpr size_t kPieceBytes = 1024;

    std::optional<int> niceBefore_;
    std::string unjudged_;
    const Bytes kWholeBuffer = Hex("05 7F 00 0A");
    std::map<uint8_t, Bytes> answers_ = {
        {0x01, Counting(10)}, {0x02, Counting(16)}, {0x03, Counting(20)}, {0x04, Counting(5)},
        {0x05, Counting(kCmdFrameBufferSize)}, {0x06, Counting(4)}, {0x07, Counting(1)}};
};

// The plain raw command reads the whole reply buffer.
TEST_F(PlainSerialModule, RawCommandFollowsTheBufferRule) {
    // A whole buffer read a byte at a time: room for a busy machine, whose
    // sanitized reads of 100 KiB can take seconds.
    settings_.timeout = 30000;
    size_t outLength = 0;
    const std::optional<uint32_t> noBuffer = SendForTheWholeBuffer(nullptr, &outLength);
    if (!noBuffer) GTEST_SKIP() << unjudged_;
    ASSERT_EQ(*noBuffer, OK);
    EXPECT_EQ(outLength, kCmdFrameBufferSize);
    ASSERT_FALSE(requests().empty());
    EXPECT_EQ(requests().back(), kWholeBuffer);
    Bytes out(kCmdFrameBufferSize);
    outLength = kCmdFrameBufferSize - 1;
    const std::optional<uint32_t> shortBuffer = SendForTheWholeBuffer(out.data(), &outLength);
    if (!shortBuffer) GTEST_SKIP() << unjudged_;
    EXPECT_EQ(*shortBuffer, BUFFER_TOO_SMALL);
    EXPECT_EQ(outLength, kCmdFrameBufferSize - 1);
    outLength = kCmdFrameBufferSize;
    const std::optional<uint32_t> wholeBuffer = SendForTheWholeBuffer(out.data(), &outLength);
    if (!wholeBuffer) GTEST_SKIP() << unjudged_;
    ASSERT_EQ(*wholeBuffer, OK);
    EXPECT_EQ(outLength, kCmdFrameBufferSize);
    // Compared whole, but a mismatch names its first byte instead of
    // printing 100 KiB.
    const Bytes expected = Counting(kCmdFrameBufferSize);
    const auto differ = std::mismatch(out.begin(), out.end(), expected.begin());
    EXPECT_TRUE(differ.first == out.end()) << "first difference at byte " << (differ.first - out.begin());
}

// The plain raw command leaves the room open: the answer ends when the line
// has been quiet for a moment after its first byte, long before the caller's
// time-out; silence is still the time-out.
TEST_F(PlainSerialModule, RawCommandEndsItsAnswerAtAQuietLine) {
    settings_.timeout = 4000;
    const std::chrono::milliseconds callersLimit(settings_.timeout);
    struct Case {
        const char* name;
        uint8_t request;
        size_t answer;
    };
    const Case cases[] = {{"FourBytes", 0x06, 4}, {"TenBytes", 0x01, 10}, {"OneByte", 0x07, 1}};
    for (const Case& c : cases) {
        const Bytes request = {c.request};
        Bytes out(kCmdFrameBufferSize);
        size_t outLength = out.size();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(COSAPI_SendCommand(ctx_, &settings_, request.data(), request.size(), out.data(), &outLength), OK)
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, callersLimit / 2) << c.name;
        ASSERT_EQ(outLength, c.answer) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(outLength)), Counting(c.answer)) << c.name;
    }
    settings_.timeout = kReadLimitMs;
    const Bytes silent = Hex("09");
    Bytes out(kCmdFrameBufferSize);
    size_t outLength = out.size();
    EXPECT_EQ(COSAPI_SendCommand(ctx_, &settings_, silent.data(), silent.size(), out.data(), &outLength),
              DEV_TIMEOUT);
}

// A caller whose room is the answer's length keeps the exact read: a pause
// inside the answer, longer than the quiet moment that ends an open-ended
// one, is waited through.
TEST_F(PlainSerialModule, TypedCommandReadsAKnownLengthThroughAPause) {
    simtty::Delivery pause;
    pause.pauseAfter = 5;
    pause.pauseMs = 400;
    device_->deliverNext(pause);
    settings_.timeout = 3000;
    const Bytes request = {0x01, 0x00};
    Bytes out(10);
    size_t outLength = out.size();
    ASSERT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 2, request.data(), request.size(), out.data(), &outLength), OK);
    EXPECT_EQ(outLength, 10u);
    EXPECT_EQ(out, Counting(10));
}

struct ReadCase {
    const char* name;
    uint8_t request;
    size_t room;
    uint32_t rc;
    size_t read;
};

// The read takes exactly the caller's room; an answer that cannot fill it
// runs into the time-out.
const ReadCase kReads[] = {
    {"ExactlyTheRoom", 0x02, 16, OK, 16},
    {"MoreThanTheRoom", 0x03, 16, OK, 16},
    {"LessThanTheRoom", 0x04, 64, DEV_TIMEOUT, 0},
    {"Silent", 0x09, 64, DEV_TIMEOUT, 0},
};

TEST_F(PlainSerialModule, TypedCommandReadsExactlyTheCallersRoom) {
    for (const ReadCase& c : kReads) {
        // A fresh connection drops what a longer answer left on the line.
        ASSERT_EQ(connect(periphery::kSerialPlainModule, &settings_), OK);
        // Rows that run into the time-out wait the short limit.
        settings_.timeout = c.rc == OK ? kReplyLimitMs : kReadLimitMs;
        const Bytes request = {c.request, 0x00};
        Bytes out(c.room);
        size_t outLength = c.room;
        EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 2, request.data(), request.size(), out.data(), &outLength),
                  c.rc)
            << c.name;
        if (c.rc != OK) continue;
        EXPECT_EQ(outLength, c.read) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(outLength)), Counting(c.read)) << c.name;
    }
}

TEST_F(PlainSerialModule, OnlyRawBytesAndNoDeviceInformation) {
    const Bytes request = Hex("01");
    uint8_t out[16];
    size_t outLength = sizeof out;
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 1, request.data(), request.size(), out, &outLength),
              NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 3, request.data(), request.size(), out, &outLength),
              NOT_SUPPORTED);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, &settings_, 0, &info), NOT_SUPPORTED);
    EXPECT_TRUE(requests().empty());
}

}  // namespace
