// The service when its module stops answering and when it is told to stop
// while a capture waits for a finger: through the bus, against the simulated
// module on emulated USB.
#include <csignal>
#include <string>
#include <vector>

#include "captureRig.h"

namespace e2e {
namespace {

using modulesim::Fault;

// Long enough for a request that meets a silent module (the probe's time-out
// and two connection attempts); getDeviceCount touches no module.
constexpr int kSilentRequestTimeoutMs = 40000;
constexpr int kDeviceCountTimeoutMs = 5000;

using serviceFaultsTest = captureRigTest;

// The device count, asked with a short time-out of the client's own.
std::string promptDeviceCount(busClient& caller) {
    callResult reply = caller.call("getDeviceCount", nullptr, kDeviceCountTimeoutMs);
    if (!reply.ok()) return reply.errorName + ": " + reply.errorMessage;
    gint32 count = -1;
    g_variant_get(reply.value, "(i)", &count);
    return std::to_string(count);
}

TEST_F(serviceFaultsTest, SilentModuleAtTheProbeTimesOutAndTheNextRequestProbesAgain) {
    startWith();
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
    EXPECT_EQ(promptDeviceCount(client()), "1");

    // Back again: the next request connects it.
    module().clearFaults();
    EXPECT_EQ(listFingers("alice"), std::vector<std::string>{});
    EXPECT_EQ(bus().call("releaseDevice", g_variant_new("(i)", 0)), "OK");
}

TEST_F(serviceFaultsTest, ModuleSilentMidEnrolmentEndsItAndTheServiceStaysResponsive) {
    startWith();
    module().pushFingerEvents(presses(7, 1));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    ASSERT_EQ(bus().waitForCount(kEnrollSignal, 1).size(), 1u);
    module().injectFault(Fault::silence().repeat(1000));

    std::vector<statusSignal> got = enrollSignals();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), enrollSignal("alice", 1, subcodeMsg(1))) << "the poll's time-out ends the enrolment";
    EXPECT_EQ(promptDeviceCount(client()), "1");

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

}  // namespace
}  // namespace e2e
