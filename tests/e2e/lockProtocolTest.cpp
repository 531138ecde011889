// The device's locks and request flags with the real workers, through the
// daemon on the bus against the simulated module: a listing, a stop and a
// claim from another client while a capture polls, each in every polling
// loop (enrolment, verification, and both loops of the check before an
// enrolment). A listing lets the capture go on; a stop or a claim ends it
// with exactly one "DEV_OP_CANCEL" report; nothing blocks for good and the
// next capture starts at once.
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "captureRig.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Time in which a report that should not come would have come.
constexpr auto kQuietTime = 300ms;

std::vector<FingerEvent> onePress(uint32_t finger) { return {FingerEvent::press(finger)}; }

// A capture that polls the module until it is stopped, claimed or given the
// presses that complete it.
struct pollingCapture {
    const char* name;
    bool verifyBeforeEnroll;
    bool userHasFinger;  // alice holds finger 7 as "thumb" before the capture
    bool verification;   // else an enrolment of "index"
    std::vector<FingerEvent> completion;
    std::vector<statusSignal> completed;
};

// Names the case in the test's listing.
void PrintTo(const pollingCapture& capture, std::ostream* out) { *out << capture.name; }

std::vector<pollingCapture> pollingCaptures() {
    return {
        {"EnrolmentPolling", false, false, false, presses(8, 6),
         progressThenDone("alice", {28, 42, 57, 71, 85, 100})},
        {"VerificationPolling", false, true, true, onePress(7), {verifySignal("alice", 0)}},
        // The first press is matched against the user's fingers.
        {"CheckAgainstTheUsersFingers", true, true, false, onePress(8) + presses(8, 6),
         progressThenDone("alice", {14, 28, 42, 57, 71, 85, 100})},
        // The user has none: the first press is taken by a throw-away enrolment.
        {"CheckByAThrowAwayEnrolment", true, false, false, presses(8, 7),
         progressThenDone("alice", {14, 28, 42, 57, 71, 85, 100})},
    };
}

class lockProtocolTest : public captureRigTest {
protected:
    // Starts the daemon; alice gets finger 7 as "thumb" when asked.
    void prepare(bool verifyBeforeEnroll, bool userHasFinger) {
        startWith(verifyBeforeEnroll ? R"(, "verify_before_enroll": 1)" : "");
        if (HasFatalFailure() || !userHasFinger) return;
        module().pushFingerEvents(presses(7, verifyBeforeEnroll ? 7 : 6));
        ASSERT_EQ(enroll("alice", "thumb"), "OK");
        std::vector<statusSignal> got = enrollSignals();
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.back(), enrollSignal("alice", 0));
        bus().clear();
    }

    // Starts the capture through `caller` (the signal client when null).
    std::string startCapture(const pollingCapture& capture, statusClient* caller = nullptr) {
        return capture.verification ? verify("alice", 3, caller) : enroll("alice", "index", caller);
    }
    static const char* member(const pollingCapture& capture) {
        return capture.verification ? kVerifySignal : kEnrollSignal;
    }
    static statusSignal cancelled(const pollingCapture& capture) {
        return capture.verification ? verifySignal("alice", 2, subcodeMsg(1))
                                    : enrollSignal("alice", 1, subcodeMsg(3));
    }
    std::vector<statusSignal> finalSignals(const pollingCapture& capture, statusClient& listener) {
        return listener.waitUntil(member(capture), capture.verification ? verifyEnded : enrollEnded);
    }

    // Starts the capture and waits until its worker polls the module.
    void startPolling(const pollingCapture& capture) {
        module().clearReceived();
        ASSERT_EQ(startCapture(capture), "OK");
        ASSERT_TRUE(waitForPoll()) << "the capture never polled the module";
    }
};

class pollingCaptureTest : public lockProtocolTest, public ::testing::WithParamInterface<pollingCapture> {};

TEST_P(pollingCaptureTest, ListingWhileTheCapturePollsComesBackAndTheCaptureCompletes) {
    const pollingCapture& capture = GetParam();
    prepare(capture.verifyBeforeEnroll, capture.userHasFinger);
    const std::map<size_t, uint32_t> before = module().templates();
    startPolling(capture);
    const std::vector<std::string> listed =
        capture.userHasFinger ? std::vector<std::string>{"thumb"} : std::vector<std::string>{};
    EXPECT_EQ(listFingers("alice"), listed);
    // A second client's listing is served as well.
    statusClient other(m_rig->busAddress());
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(listFingers("alice", &other), listed);
    EXPECT_TRUE(bus().signals().empty()) << "the listing ended the capture";

    module().pushFingerEvents(capture.completion);
    EXPECT_EQ(finalSignals(capture, bus()), capture.completed);
    if (capture.verification) {
        EXPECT_EQ(module().templates(), before);
    } else {
        std::map<size_t, uint32_t> after = before;
        after[before.size()] = 8;
        EXPECT_EQ(module().templates(), after);
        std::vector<std::string> names = listed;
        names.push_back("index");
        EXPECT_EQ(listFingers("alice"), names);
    }
}

TEST_P(pollingCaptureTest, StopWhileTheCapturePollsReportsOneCancelBeforeItsReply) {
    const pollingCapture& capture = GetParam();
    prepare(capture.verifyBeforeEnroll, capture.userHasFinger);
    const std::map<size_t, uint32_t> before = module().templates();
    startPolling(capture);
    ASSERT_EQ(bus().call(capture.verification ? "verifyStop" : "stopEnroll"), "OK");
    // The reply came after the one final report.
    EXPECT_EQ(bus().signals(member(capture)), std::vector<statusSignal>{cancelled(capture)});
    std::this_thread::sleep_for(kQuietTime);
    EXPECT_EQ(bus().signals(), std::vector<statusSignal>{cancelled(capture)});
    EXPECT_EQ(module().templates(), before);

    // The next capture starts at once and is not ended by the served stop.
    bus().clear();
    module().pushFingerEvents(capture.completion);
    ASSERT_EQ(startCapture(capture), "OK");
    EXPECT_EQ(finalSignals(capture, bus()), capture.completed);
}

TEST_P(pollingCaptureTest, ClaimFromAnotherClientWhileTheCapturePollsEndsIt) {
    const pollingCapture& capture = GetParam();
    prepare(capture.verifyBeforeEnroll, capture.userHasFinger);
    const std::map<size_t, uint32_t> before = module().templates();
    startPolling(capture);
    statusClient other(m_rig->busAddress());
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(other.call("openDevice", g_variant_new("(i)", 0)), "OK");
    EXPECT_EQ(finalSignals(capture, bus()), std::vector<statusSignal>{cancelled(capture)});
    std::this_thread::sleep_for(kQuietTime);
    EXPECT_EQ(bus().signals(), std::vector<statusSignal>{cancelled(capture)});
    EXPECT_EQ(module().templates(), before);

    // The device is the other client's now, and its capture runs to the end.
    EXPECT_EQ(startCapture(capture), "DEV_BUSY");
    other.clear();
    module().pushFingerEvents(capture.completion);
    ASSERT_EQ(startCapture(capture, &other), "OK");
    EXPECT_EQ(finalSignals(capture, other), capture.completed);
}

INSTANTIATE_TEST_SUITE_P(everyPollingLoop, pollingCaptureTest, ::testing::ValuesIn(pollingCaptures()),
                         [](const ::testing::TestParamInfo<pollingCapture>& row) { return row.param.name; });

TEST_F(lockProtocolTest, ListingsDuringAVerificationLeaveItsTimeLimitCountedFromItsStart) {
    prepare(false, true);
    module().clearReceived();
    // Try count 1: ten seconds from the start; the module keeps waiting.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(verify("alice", 1), "OK");
    ASSERT_TRUE(waitForPoll());
    for (auto at : {2s, 4s, 6s}) {
        std::this_thread::sleep_until(started + at);
        EXPECT_EQ(listFingers("alice"), std::vector<std::string>{"thumb"});
    }
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 2, subcodeMsg(1))});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, 10s);
    // A limit counted again from the last listing would end at 16 s.
    EXPECT_LT(elapsed, 15s);
}

TEST_F(lockProtocolTest, RefusedClaimAndStopLeaveNoFlagThatEndsALaterCapture) {
    prepare(false, false);
    ASSERT_EQ(bus().call("openDevice", g_variant_new("(i)", 0)), "OK");
    statusClient other(m_rig->busAddress());
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.call("openDevice", g_variant_new("(i)", 0)), "DEV_BUSY");
    EXPECT_EQ(other.call("stopEnroll"), "DEV_BUSY");

    // The owner's enrolment is neither parked nor ended by them.
    module().clearReceived();
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    ASSERT_TRUE(waitForPoll());
    // A refused stop during the capture raises no flag and sends no abort.
    EXPECT_EQ(other.call("stopEnroll"), "DEV_BUSY");
    EXPECT_EQ(other.call("verifyStop"), "DEV_BUSY");
    module().pushFingerEvents(presses(7, 6));
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(module().templates(), (std::map<size_t, uint32_t>{{0, 7}}));

    module().pushFingerEvents(onePress(7));
    ASSERT_EQ(verify("alice", 3), "OK");
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 0)});
}

TEST_F(lockProtocolTest, SecondStartWhileAVerificationPollsIsRefusedAndTheVerificationGoesOn) {
    prepare(false, true);
    module().clearReceived();
    ASSERT_EQ(verify("alice", 3), "OK");
    ASSERT_TRUE(waitForPoll());
    EXPECT_EQ(enroll("bob", "thumb"), "DEV_STATE_INVALID");
    EXPECT_EQ(verify("alice", 3), "DEV_STATE_INVALID");
    EXPECT_EQ(bus().call("resetDevice", g_variant_new("(i)", 0)), "DEV_STATE_INVALID");
    module().pushFingerEvents(onePress(7));
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 0)});
    EXPECT_EQ(module().templates().size(), 1u);
    EXPECT_TRUE(bus().signals(kEnrollSignal).empty());
    EXPECT_TRUE(bus().signals(kResetSignal).empty());
}

TEST_F(lockProtocolTest, SecondStartDuringTheCheckBeforeAnEnrolmentIsRefused) {
    prepare(true, true);
    module().clearReceived();
    ASSERT_EQ(enroll("alice", "index"), "OK");
    ASSERT_TRUE(waitForPoll());
    EXPECT_EQ(enroll("alice", "other"), "DEV_STATE_INVALID");
    EXPECT_EQ(verify("alice", 3), "DEV_STATE_INVALID");
    module().pushFingerEvents(onePress(8) + presses(8, 6));
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {14, 28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(module().templates(), (std::map<size_t, uint32_t>{{0, 7}, {1, 8}}));
}

}  // namespace
}  // namespace e2e
