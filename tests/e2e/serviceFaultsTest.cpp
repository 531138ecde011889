// The service when its module stops answering and when it is told to stop
// while a capture waits for a finger: through the bus, against the simulated
// module on emulated USB.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

#include "captureRig.h"

namespace e2e {
namespace {

using modulesim::Fault;

// Long enough for a request that meets a silent module (the probe's time-out
// and two connection attempts).
constexpr int kSilentRequestTimeoutMs = 40000;
// Only there so that a hung count ends the call; the bound a count after a
// fault is held to is measured.
constexpr int kDeviceCountTimeoutMs = 30000;

// The device count, asked with a time-out of the client's own.
std::string promptDeviceCount(busClient& caller) {
    callResult reply = caller.call("getDeviceCount", nullptr, kDeviceCountTimeoutMs);
    if (!reply.ok()) return reply.errorName + ": " + reply.errorMessage;
    gint32 count = -1;
    g_variant_get(reply.value, "(i)", &count);
    return std::to_string(count);
}

class serviceFaultsTest : public captureRigTest {
protected:
    // getDeviceCount touches no module, but its enumeration of every
    // transport takes seconds on a loaded machine. So the daemon's own count
    // is timed before the fault, and the one after it must stay within a
    // few times that: a loop held by work that never reaches the module
    // shows, however loaded the machine.
    void measureDeviceCount() {
        // The slowest of a few: one count alone can be luckily quick.
        for (int round = 0; round < 3; ++round) {
            const auto begin = std::chrono::steady_clock::now();
            ASSERT_EQ(promptDeviceCount(client()), "1");
            m_countCost = std::max(m_countCost, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - begin));
        }
    }

    // The count after the fault: "1" within the bound.
    void expectPromptDeviceCount() {
        const std::chrono::milliseconds bound = 5 * m_countCost + std::chrono::seconds(2);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(promptDeviceCount(client()), "1");
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        std::printf("device count: %lld ms before the fault, %lld ms after it (bound %lld ms)\n",
                    static_cast<long long>(m_countCost.count()), static_cast<long long>(took.count()),
                    static_cast<long long>(bound.count()));
        EXPECT_LE(took.count(), bound.count())
            << "the count took " << took.count() << " ms after the fault, " << m_countCost.count() << " ms before it";
    }

    std::chrono::milliseconds m_countCost{0};
};

TEST_F(serviceFaultsTest, SilentModuleAtTheProbeTimesOutAndTheNextRequestProbesAgain) {
    startWith();
    // Timed with the module not connected, as the failed request leaves it:
    // the enumeration then costs more than beside a connected one.
    measureDeviceCount();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bus().call("openDevice", g_variant_new("(i)", 0)), "OK");

    // One lost reply: the probe gives up and the module is connected afresh.
    module().injectFault(Fault::silence());
    EXPECT_EQ(listFingers("alice"), std::vector<std::string>{});

    // A module that answers nothing: the request fails with the time-out.
    module().injectFault(Fault::silence().repeat(1000));
    GVariant* value = nullptr;
    EXPECT_EQ(bus().call("listfingers", g_variant_new("(s)", "alice"), &value, kSilentRequestTimeoutMs),
              "DEV_TIMEOUT");
    if (value != nullptr) g_variant_unref(value);
    // Nothing of the failed request is left to run: no probe or reconnection
    // holds the loop before the count.
    module().clearReceived();
    expectPromptDeviceCount();
    EXPECT_TRUE(module().received().empty()) << "the module was reached after the failed request";

    // Back again: the next request connects it.
    module().clearFaults();
    EXPECT_EQ(listFingers("alice"), std::vector<std::string>{});
    EXPECT_EQ(bus().call("releaseDevice", g_variant_new("(i)", 0)), "OK");
}

TEST_F(serviceFaultsTest, ModuleSilentMidEnrolmentEndsItAndTheServiceStaysResponsive) {
    startWith();
    measureDeviceCount();
    if (HasFatalFailure()) return;
    module().pushFingerEvents(presses(7, 1));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    ASSERT_EQ(bus().waitForCount(kEnrollSignal, 1).size(), 1u);
    module().injectFault(Fault::silence().repeat(1000));

    std::vector<statusSignal> got = enrollSignals();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), enrollSignal("alice", 1, subcodeMsg(1))) << "the poll's time-out ends the enrolment";
    expectPromptDeviceCount();

    module().clearFaults();
    EXPECT_EQ(listFingers("alice"), std::vector<std::string>{});
    EXPECT_TRUE(module().templates().empty());
    EXPECT_TRUE(recordFiles("alice").empty());

    // The module works as before.
    bus().clear();
    enrollFinger("alice", "thumb", 7);
    EXPECT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
}

struct stopCase {
    const char* name;
    bool verification;  // else an enrolment
    int signalNumber;   // 0: the stopService method
};

void PrintTo(const stopCase& row, std::ostream* out) { *out << row.name; }

const stopCase kStopCases[] = {
    {"StopServiceDuringEnrolment", false, 0},
    {"StopServiceDuringVerification", true, 0},
    {"SigtermDuringEnrolment", false, SIGTERM},
    {"SigtermDuringVerification", true, SIGTERM},
    {"SigintDuringEnrolment", false, SIGINT},
};

class serviceStopTest : public captureRigTest, public ::testing::WithParamInterface<stopCase> {};

TEST_P(serviceStopTest, CaptureWaitingForAFingerIsStoppedAndCleanedUp) {
    const stopCase& stop = GetParam();
    startWith();
    if (stop.verification) {
        enrollFinger("alice", "thumb", 7);
        module().clearReceived();
        // A try count of -1 arrives as a huge one.
        ASSERT_EQ(verify("alice", -1), "OK");
    } else {
        module().pushFingerEvents(presses(7, 1));
        ASSERT_EQ(enroll("alice", "thumb"), "OK");
        ASSERT_EQ(bus().waitForCount(kEnrollSignal, 1).size(), 1u);
        module().clearReceived();
    }
    ASSERT_TRUE(waitForPoll()) << "the worker waits for a finger";

    if (stop.signalNumber == 0) {
        EXPECT_EQ(bus().call("stopService", nullptr, nullptr, 20000), "OK");
    } else {
        ASSERT_TRUE(m_rig->daemon()->sendSignal(stop.signalNumber));
    }
    EXPECT_EQ(m_rig->daemon()->waitExit(20000), 0);

    // The capture ended with its final report, and nothing is left half done.
    if (stop.verification) {
        EXPECT_EQ(bus().signals(kVerifySignal), std::vector<statusSignal>{verifySignal("alice", 2, subcodeMsg(1))});
        EXPECT_EQ(module().templates().size(), 1u);
        EXPECT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
    } else {
        EXPECT_EQ(bus().signals(kEnrollSignal), (std::vector<statusSignal>{enrollSignal("alice", 2, progressMsg(28)),
                                                                           enrollSignal("alice", 1, subcodeMsg(3))}));
        EXPECT_TRUE(module().templates().empty());
        EXPECT_TRUE(recordFiles("alice").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(service, serviceStopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<stopCase>& row) { return row.param.name; });

// Waits until the daemon's main thread, which runs the stop, sleeps in the
// kernel on one lock: the abort mutex the polling worker holds, taken right
// after the stop raised its closing flag and abort request. "" once it does,
// else what kept the wait from telling.
std::string waitUntilTheMainThreadWaitsOnALock(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string before;
    for (;;) {
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line)) return "cannot read " + path;
        // "<call number> <arguments>..." while blocked in a call, the futex's
        // address first. The same lock twice in a row is no passing contention.
        std::istringstream fields(line);
        long number = -1;
        std::string address;
        fields >> number >> address;
        const std::string waiting = number == SYS_futex ? address : "";
        if (!waiting.empty() && waiting == before) return "";
        if (std::chrono::steady_clock::now() >= end) return "the main thread never waited on a lock, last: " + line;
        before = waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The module stores the template with the last press and says so at the
// next poll. One of the two answers is held on its way while the service is
// told to stop.
struct templateStopCase {
    const char* name;
    int signalNumber;       // 0: the stopService method
    uint8_t heldReply;      // the poll's answer held back: the last press, or done
    bool recorded;          // the template is kept with its record file, else deleted
};

void PrintTo(const templateStopCase& row, std::ostream* out) { *out << row.name; }

constexpr uint8_t kGoodPressReply = 0xE4;
constexpr uint8_t kDoneReply = 0x00;

const templateStopCase kTemplateStopCases[] = {
    {"StopServiceWithTheDoneAnswerOnItsWay", 0, kDoneReply, true},
    {"SigtermWithTheDoneAnswerOnItsWay", SIGTERM, kDoneReply, true},
    {"StopServiceWithTheLastPressOnItsWay", 0, kGoodPressReply, false},
    {"SigtermWithTheLastPressOnItsWay", SIGTERM, kGoodPressReply, false},
};

class serviceStopAfterTheTemplateTest : public captureRigTest,
                                        public ::testing::WithParamInterface<templateStopCase> {};

TEST_P(serviceStopAfterTheTemplateTest, StoredTemplateIsRecordedOrDeletedAsTheServiceStops) {
    const templateStopCase& stop = GetParam();
    startWith();
    modulesim::ModuleEngine& engine = module();
    m_usb->holdAnswer([&engine, held = stop.heldReply](const modulesim::ReceivedCommand& command) {
        return command.code == kPollCommand && command.answered && command.replyStatus == held &&
               !engine.templates().empty();
    });
    module().pushFingerEvents(presses(7, 6));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    ASSERT_TRUE(m_usb->waitForHeldAnswer(std::chrono::seconds(60)));
    ASSERT_EQ(module().templates().size(), 1u);

    // The service is told to stop, and is closing the device when the
    // answer arrives.
    std::string stopReply;
    std::thread stopper;
    if (stop.signalNumber == 0) {
        stopper = std::thread([&] { stopReply = bus().call("stopService", nullptr, nullptr, 30000); });
    } else {
        ASSERT_TRUE(m_rig->daemon()->sendSignal(stop.signalNumber));
    }
    const bool closing = waitForLog("enter function ~fingerDevice");
    const std::string notWaiting = closing ? waitUntilTheMainThreadWaitsOnALock(m_rig->daemon()->pid()) : "";
    m_usb->releaseHeldAnswer();
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(closing);
    ASSERT_EQ(notWaiting, "");
    EXPECT_EQ(m_rig->daemon()->waitExit(20000), 0);
    if (stop.signalNumber == 0) {
        EXPECT_EQ(stopReply, "OK");
    }

    // Nothing is orphaned: a template left in the module has its record
    // file, which names it.
    const std::map<size_t, uint32_t> templates = module().templates();
    const std::vector<statusSignal> signals = bus().signals(kEnrollSignal);
    ASSERT_FALSE(signals.empty());
    if (!stop.recorded) {
        EXPECT_TRUE(templates.empty());
        EXPECT_TRUE(recordFiles("alice").empty());
        EXPECT_EQ(signals.back(), enrollSignal("alice", 1, subcodeMsg(3)));
        return;
    }
    ASSERT_EQ(templates.size(), 1u);
    ASSERT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
    const std::vector<uint8_t> record = recordFile("alice", "0");
    ASSERT_EQ(record.size(), 30893u);
    const size_t index = static_cast<size_t>(record[173]) << 24 | static_cast<size_t>(record[174]) << 16 |
                         static_cast<size_t>(record[175]) << 8 | record[176];
    EXPECT_EQ(index, templates.begin()->first);
    EXPECT_EQ(signals.back(), enrollSignal("alice", 0));
}

INSTANTIATE_TEST_SUITE_P(service, serviceStopAfterTheTemplateTest, ::testing::ValuesIn(kTemplateStopCases),
                         [](const ::testing::TestParamInfo<templateStopCase>& row) { return row.param.name; });

}  // namespace
}  // namespace e2e
