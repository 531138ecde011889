// A caller's thread held up at any point of a command (a crowded machine,
// Ctrl-Z, a debugger) never makes the command take an earlier answer for
// its own on a link whose frames carry no tag. What the wait before the
// command decides about the device (the owed answer ended, nothing more
// waits) comes from its reads, never from the clock around them: a hold
// that runs past the wait's bound right after a read that brought
// something leaves what came behind it still to drop.
//
// The module on the vendor-class pipes, one answer per transfer, through
// the exchange and the real transport over libusb on the emulated bus.
// Before the command, either the device still owes a lost answer and sends
// it twice, or two answers nobody asked for wait in the pipe. The command's
// thread is held right after each clock read and poll an unheld run of it
// makes, once past every limit (the caller's, the wait's window and its
// trail, the drop's bound) and once inside the caller's limit; the device
// answers the command at once, or only past the caller's limit. Each run:
// the command returns its own answer or fails, and the next command gets
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/lateanswers/UsbLinks.h"
#include "COSCommon.h"
#include "sim/module/ModuleFrame.h"
#include "sim/module/VendorTagAdapter.h"
#include "sim/module/usb/UsbModule.h"
#include "support/CallerHold.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kCallerMs = 100;
// Module commands with replies of their own.
const Bytes kCommands = {0xA9, 0xA7, 0xB7, 0xFC};
// The held command, and the one after it.
constexpr size_t kHeld = 1;
constexpr size_t kNext = 2;
// Past the window of twice the caller's limit, the wait's trail of 1 s and
// the drop's bound of 1 s, with room; and well inside the caller's limit.
constexpr unsigned kHoldPastMs = 1300;
constexpr unsigned kHoldInsideMs = 40;
// An answer past the limit comes this long after its command: far from
// the limit's end, and from the end of the next command's wait for it.
constexpr auto kLateBy = 250ms;
// What the next command waits for that late answer to be in the pipe.
constexpr auto kLateSettles = 500ms;

enum class Before {
    OwedAnswerSentTwice,  // a lost answer the device sends, twice, once its command gave up
    TwoStrayAnswers,      // two answers nobody asked for wait in the pipe
};

struct HeldCase {
    const char* name;
    Before before;
    bool answerLate;  // the device answers the held command past its limit
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

Bytes Frame(const Bytes& reply) {
    return modulesim::VendorTagAdapter::frame(modulesim::ModuleFrame::build(reply, false));
}

class AHeldCaller : public ::testing::TestWithParam<HeldCase> {};

TEST_P(AHeldCaller, NeverTakesAnEarlierAnswerForItsCommands) {
    ASSERT_EQ(callerhold::Reaches(), "");
    const HeldCase& c = GetParam();
    lateanswers::VendorModuleLink link(kCallerMs);
    ASSERT_TRUE(link.connected());
    link.usb().keepUnreadAnswers();
    std::vector<Bytes> own(kCommands.size());
    for (size_t i = 0; i < own.size(); ++i) ASSERT_EQ(link.sendCommand(kCommands[i], &own[i]), OK) << i;

    // The earlier answers the held command must never take for its own.
    const Bytes earlier = c.before == Before::OwedAnswerSentTwice ? own[0] : own[3];
    auto prepare = [&] {
        if (c.before == Before::OwedAnswerSentTwice) {
            link.usb().loseNextAnswer();
            Bytes lost;
            ASSERT_EQ(link.sendCommand(kCommands[0], &lost), DEV_TIMEOUT);
        }
        link.device().QueueIn(modulesim::UsbModule::kInEndpoint, Frame(earlier));
        link.device().QueueIn(modulesim::UsbModule::kInEndpoint, Frame(earlier));
        if (c.answerLate) link.usb().answerNextLate(kLateBy);
    };
    // The command after the held one gets its own answer: the link is in
    // step again for the next round.
    auto next = [&](const std::string& where) {
        if (c.answerLate) std::this_thread::sleep_for(kLateSettles);
        Bytes reply;
        const uint32_t rc = link.sendCommand(kCommands[kNext], &reply);
        EXPECT_EQ(rc, OK) << "the command after one " << where;
        if (rc == OK) {
            EXPECT_EQ(reply, own[kNext]) << "the command after one " << where;
        }
        return rc == OK && reply == own[kNext];
    };

    prepare();
    callerhold::Arm(0, 0);
    Bytes reply;
    uint32_t rc = link.sendCommand(kCommands[kHeld], &reply);
    const callerhold::Record unheld = callerhold::Disarm();
    ASSERT_GT(unheld.calls, 0u);
    if (c.answerLate) {
        ASSERT_EQ(rc, DEV_TIMEOUT) << "unheld";
    } else {
        ASSERT_EQ(rc, OK) << "unheld";
        ASSERT_EQ(reply, own[kHeld]) << "unheld";
    }
    ASSERT_TRUE(next("not held"));

    for (const unsigned holdMs : {kHoldPastMs, kHoldInsideMs}) {
        unsigned landed = 0;
        for (unsigned i = 1; i <= unheld.calls; ++i) {
            prepare();
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            reply.clear();
            callerhold::Arm(i, holdMs);
            rc = link.sendCommand(kCommands[kHeld], &reply);
            const callerhold::Record held = callerhold::Disarm();
            if (held.held) ++landed;
            const std::string where =
                "held " + std::to_string(holdMs) + " ms after " + held.describe(i) + " (unheld: " +
                std::to_string(unheld.calls) + " calls)";
            if (rc == OK && reply != own[kHeld]) {
                FAIL() << "the held command took " << (reply == earlier ? "an earlier answer" : "another answer")
                       << ", " << where;
            }
            if (!next(where)) return;
        }
        // The holds fell inside the command, not after it.
        EXPECT_GE(landed * 4, unheld.calls * 3) << landed << " of " << unheld.calls << " holds of " << holdMs
                                                << " ms came inside the command";
    }
}

INSTANTIATE_TEST_SUITE_P(
    VendorClass, AHeldCaller,
    ::testing::Values(HeldCase{"OwedAnswerSentTwiceAnsweredAtOnce", Before::OwedAnswerSentTwice, false},
                      HeldCase{"OwedAnswerSentTwiceAnsweredPastTheLimit", Before::OwedAnswerSentTwice, true},
                      HeldCase{"TwoStrayAnswersAnsweredAtOnce", Before::TwoStrayAnswers, false},
                      HeldCase{"TwoStrayAnswersAnsweredPastTheLimit", Before::TwoStrayAnswers, true}),
    [](const ::testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

}  // namespace
