// The plain raw command's open room with the caller's thread held up (a
// crowded machine, Ctrl-Z, a debugger) right after each clock read and wait
// the command makes, for a time past the caller's limit and for one inside
// it. Whatever the hold, the command ends in the time-out or with the whole
// answer: a hold is never the quiet line that ends an answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "COSAPI.h"
#include "COSAPI/periphery/SerialRig.h"
#include "Protocols/CmdSet.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/LineDevice.h"
#include "sim/tty/TtyTestbed.h"
#include "support/CallerHold.h"

namespace {

using periphery::Bytes;

// The caller's limit, and the two holds: one past it, and one inside it
// that is past what is left of it late in the command.
constexpr uint64_t kLimitMs = 300;
constexpr unsigned kHoldsMs[] = {400, 150};
constexpr auto kQuietGap = std::chrono::milliseconds(BaseAPIEx_SerialSimple::kQuietGapMs);
// Tries run side by side, each on a port of its own: a hold is a sleep.
constexpr unsigned kWorkers = 8;
constexpr size_t kUnheldRuns = 4;
constexpr unsigned kCallsPastUnheld = 10;

struct DeviceCase {
    const char* name;
    size_t bytes;
    int byteGapMs;  // 0: all at once
    // Sweeps: where a paced answer's last look falls moves from run to run
    // by a byte's calls, so each call is held in more runs than one.
    int rounds;
};

// All at once; and paced past the caller's limit (24 bytes 20 ms apart take
// 460 ms), so that the only whole answer is none.
const DeviceCase kDevices[] = {{"AtOnce16", 16, 0, 1}, {"Paced24", 24, 20, 3}};

void PrintTo(const DeviceCase& device, std::ostream* os) { *os << device.name; }

Bytes Counting(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0xB0 + i);
    return out;
}

struct Try {
    unsigned holdAt = 0;
    unsigned holdMs = 0;
    uint32_t rc = 0;
    Bytes answer;
    callerhold::Record calls;
    std::optional<simtty::Sent> sent;
    std::string failure;  // the rig's own, before the command
};

class PlainOpenRoomHeld : public ::testing::TestWithParam<DeviceCase> {
protected:
    void SetUp() override {
        const std::string unreached = callerhold::Reaches();
        if (!unreached.empty()) GTEST_SKIP() << "no caller can be held here: " << unreached;
        testbed_ = std::make_unique<simtty::TtyTestbed>();
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
    }

    // One command on a port and device of its own (nothing an earlier try
    // left owed is waited for), with the calling thread armed to hold.
    Try Run(unsigned holdAt, unsigned holdMs) {
        const DeviceCase& device = GetParam();
        Try t;
        t.holdAt = holdAt;
        t.holdMs = holdMs;
        simtty::TtyPort* port = nullptr;
        {
            std::lock_guard<std::mutex> lock(testbedMutex_);
            port = testbed_->addUsbSerialPort(simtty::FreshUsbPortName());
        }
        if (port == nullptr) {
            t.failure = "no port";
            return t;
        }
        const Bytes answer = Counting(device.bytes);
        simtty::LineDevice line(
            *port, [](const Bytes& pending) { return pending.size(); },
            [answer](const Bytes&) -> std::optional<Bytes> { return answer; });
        simtty::Delivery delivery;
        delivery.byteGapMs = device.byteGapMs;
        line.deliverNext(delivery);

        _cosDeviceContext settings{};
        settings.serialSettings = {57600, 0, 3, 0, 0};
        settings.timeoutValid = 1;
        settings.timeout = kLimitMs;
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = periphery::kSerialPlainModule;
        std::strcpy(e.devName, port->devNode().c_str());
        _COSAPIContext* ctx = nullptr;
        if (COSAPI_Connect(&e, &settings, &ctx) != OK) {
            t.failure = "no connection";
            return t;
        }
        const Bytes request = {0x01};
        Bytes out(kCmdFrameBufferSize);
        size_t length = out.size();
        callerhold::Arm(holdAt, holdMs);
        t.rc = COSAPI_SendCommand(ctx, &settings, request.data(), request.size(), out.data(), &length);
        t.calls = callerhold::Disarm();
        line.cutAnswerInFlight();
        if (line.waitForAnswers(1, 10000)) t.sent = line.sent().at(0);
        COSAPI_DisConnect(ctx, nullptr);
        if (t.rc == OK) t.answer.assign(out.begin(), out.begin() + static_cast<long>(std::min(length, out.size())));
        return t;
    }

    // Each try of the plan (where to hold, how long), side by side.
    std::vector<Try> RunAll(const std::vector<std::pair<unsigned, unsigned>>& plan) {
        std::vector<Try> tries(plan.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&] {
                for (size_t i = next++; i < plan.size(); i = next++) tries[i] = Run(plan[i].first, plan[i].second);
            });
        }
        for (std::thread& worker : workers) worker.join();
        return tries;
    }

    static long long Ms(std::chrono::nanoseconds d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    std::unique_ptr<simtty::TtyTestbed> testbed_;
    std::mutex testbedMutex_;
};

TEST_P(PlainOpenRoomHeld, AnswersWholeOrTimesOut) {
    const DeviceCase& device = GetParam();
    const Bytes whole = Counting(device.bytes);
    size_t judged = 0;
    size_t excused = 0;
    const auto judge = [&](const Try& t) {
        std::ostringstream where;
        where << device.name << ", hold of " << t.holdMs << " ms after " << t.calls.describe(t.holdAt)
              << (t.calls.held ? "" : " (not reached)");
        ASSERT_TRUE(t.failure.empty()) << where.str() << ": " << t.failure;
        ASSERT_TRUE(t.sent.has_value()) << where.str() << ": the device did not answer";
        if (t.rc == DEV_TIMEOUT || (t.rc == OK && t.answer == whole)) {
            ++judged;
            return;
        }
        // A device itself still for half the gap or more may have left the
        // line quiet for it: an answer ended there is the device's.
        if (t.rc == OK && t.sent->longestGap >= kQuietGap / 2) {
            ++excused;
            std::cout << "[ excused  ] " << where.str() << ": " << t.answer.size() << " bytes, the device paused "
                      << Ms(t.sent->longestGap) << " ms" << std::endl;
            return;
        }
        ++judged;
        ADD_FAILURE() << where.str() << ": rc " << t.rc << " with " << t.answer.size() << " of " << device.bytes
                      << " bytes (the device wrote " << t.sent->bytes << ", its longest pause "
                      << Ms(t.sent->longestGap) << " ms)";
    };

    // The unheld command: how many calls there are to hold after, and that
    // the library's clock reads and waits reach the hooks at all. A paced
    // answer is read a byte more or less within the limit from run to run,
    // and so takes more calls or fewer: the sweep goes past the most any
    // unheld run made, so that it holds after the last look of each.
    const std::vector<Try> unheld = RunAll(std::vector<std::pair<unsigned, unsigned>>(kUnheldRuns, {0, 0}));
    unsigned calls = 0;
    for (const Try& t : unheld) {
        judge(t);
        if (HasFatalFailure()) return;
        bool seen[3] = {};
        for (unsigned i = 0; i < std::min<unsigned>(t.calls.calls, callerhold::kKeptCalls); ++i) {
            seen[static_cast<int>(t.calls.kinds[i])] = true;
        }
        // steady_clock::now() reaches clock_gettime, the tick count
        // gettimeofday, the line's waits poll.
        ASSERT_TRUE(seen[0] && seen[1] && seen[2]) << "the command made " << t.calls.calls
                                                   << " calls, not all three kinds";
        calls = std::max(calls, t.calls.calls);
    }
    calls += kCallsPastUnheld;
    std::cout << "[ sweep    ] " << device.name << ": holds of " << kHoldsMs[0] << " and " << kHoldsMs[1]
              << " ms after each of calls 1 to " << calls << ", " << device.rounds << " round(s)" << std::endl;

    std::vector<std::pair<unsigned, unsigned>> plan;
    for (int round = 0; round < device.rounds; ++round) {
        for (const unsigned holdMs : kHoldsMs) {
            for (unsigned at = 1; at <= calls; ++at) plan.emplace_back(at, holdMs);
        }
    }
    const std::vector<Try> tries = RunAll(plan);
    for (const Try& t : tries) {
        judge(t);
        if (HasFatalFailure()) return;
    }
    const size_t all = unheld.size() + tries.size();
    std::cout << "[ judged   ] " << judged << " of " << all << " tries, " << excused << " excused" << std::endl;
    // A crowd that kept the device still on most tries leaves too little
    // to say anything.
    if (judged * 2 < all) GTEST_SKIP() << "only " << judged << " of " << all << " tries judged";
}

INSTANTIATE_TEST_SUITE_P(Devices, PlainOpenRoomHeld, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<DeviceCase>& row) { return row.param.name; });

}  // namespace
