// Enrolment, verification and reset through the daemon against the simulated
// module on emulated USB, with scripted finger events: every test checks the
// exact sequence of status signals (id, code, msg) the service sends.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "captureRig.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Full size of one stored record file, checked before a test reads fixed offsets in it.
constexpr size_t kRecordFileBytes = 30893;
// Module command byte the tests play faults on.
constexpr uint8_t kDeleteAllCommand = 0x0D;

using captureWorkersTest = captureRigTest;

// Walks the limits from both sides: an identifier of 135 characters is refused and one of 134
// taken, a name of 128 refused and one of 127 taken.
TEST_F(captureWorkersTest, StartsRefuseUnfitArgumentsWithoutAnyCapture) {
    startWith();
    const std::string longest(134, 'u');
    // The record file holds 127 characters of a name and its NUL.
    const std::string longestName(127, 'n');
    struct startCase {
        std::string id;
        std::string name;
    };
    // The identifier names the user's folder under the storage root, so an empty one, dots or a
    // slash would lead to some other place than a folder of its own.
    const startCase refused[] = {
        {"", "thumb"},     {".", "thumb"},  {"..", "thumb"}, {"a/b", "thumb"},
        {longest + "u", "thumb"}, {"alice", longestName + "n"}, {"alice", ""},
    };
    for (const startCase& c : refused) {
        SCOPED_TRACE("userId \"" + c.id + "\", fingerName of " + std::to_string(c.name.size()) + " characters");
        EXPECT_EQ(enroll(c.id, c.name), "ARGUMENTBAD");
        // verify takes no finger name, so it is tried just for the rows whose identifier is the
        // unfit part. The rows with a bad name use "alice", which verify would accept.
        if (c.name == "thumb") {
            EXPECT_EQ(verify(c.id, 1), "ARGUMENTBAD");
        }
    }
    // A refused start is told by the call's answer alone: no status signal follows, and the
    // storage folder is not even created.
    EXPECT_TRUE(bus().signals().empty());
    EXPECT_FALSE(std::filesystem::exists(storageRoot()));

    // The longest identifier and name that fit are taken.
    module().pushFingerEvents(presses(7, 6));
    ASSERT_EQ(enroll(longest, longestName), "OK");
    // The percentages are sevenths, rounded down: the first press of a plain enrolment reports 2/7
    // = 28, the second 3/7 = 42, and the sixth 7/7 = 100.
    EXPECT_EQ(enrollSignals(), progressThenDone(longest, {28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(recordFiles(longest), std::vector<std::string>{"0"});
}

TEST_F(captureWorkersTest, EnrolmentOfSixPressesReportsProgressRejectedPressesAndStoresTheRecord) {
    startWith();
    module().setTemplate(0, 99);  // taken: the enrolment goes to slot 1
    // Six good presses in all, three here and three from presses(7, 3), with rejected ones mixed
    // in. The joining Lift is needed because presses() starts with a press. Everything is queued
    // before the call, so the worker finds it from its first poll.
    module().pushFingerEvents(std::vector<FingerEvent>{event(Kind::NoFinger), FingerEvent::press(7),
                                                       event(Kind::Lift), event(Kind::BadImage),
                                                       FingerEvent::press(7), event(Kind::Lift),
                                                       event(Kind::NoFinger), event(Kind::Redundant),
                                                       event(Kind::Partial), FingerEvent::press(7)} +
                              std::vector<FingerEvent>{event(Kind::Lift)} + presses(7, 3));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    // A rejected press sends code 3 and leaves the progress where it was: BadImage gives subcode
    // 2, Redundant 3 and Partial 5. NoFinger and Lift send nothing during an enrolment.
    const std::vector<statusSignal> expected = {
        enrollSignal("alice", 2, progressMsg(28)), enrollSignal("alice", 3, subcodeMsg(2)),
        enrollSignal("alice", 2, progressMsg(42)), enrollSignal("alice", 3, subcodeMsg(3)),
        enrollSignal("alice", 3, subcodeMsg(5)),   enrollSignal("alice", 2, progressMsg(57)),
        enrollSignal("alice", 2, progressMsg(71)), enrollSignal("alice", 2, progressMsg(85)),
        enrollSignal("alice", 2, progressMsg(100)), enrollSignal("alice", 0),
    };
    EXPECT_EQ(enrollSignals(), expected);

    // The template went to the first free slot and its record file names it.
    EXPECT_EQ(module().templates(), (std::map<size_t, uint32_t>{{0, 99}, {1, 7}}));
    // The file is called "0" although the template sits in slot 1: files are numbered per user,
    // and the slot is written inside the file.
    ASSERT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
    std::vector<uint8_t> file = recordFile("alice", "0");
    // Must stop the test on a mismatch, since the checks below index into the bytes.
    ASSERT_EQ(file.size(), kRecordFileBytes);
    // The name field starts at byte 40 and takes 127 characters and a NUL, so it ends at 40 + 128
    // = 168, where the next field checked begins.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 40)), "thumb");
    EXPECT_EQ(file[168], 1);  // an index record
    // Four bytes hold the slot with the most significant first, so slot 1 reads 0, 0, 0, 1.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 173, file.begin() + 177), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST_F(captureWorkersTest, SecondEnrolmentTakesTheNextFreeSlot) {
    startWith();
    module().setTemplate(1, 99);  // a gap at 0 is filled first
    // Takes slot 0 and clears the signals it caused, so the comparison below sees the second
    // enrolment alone.
    enrollFinger("alice", "thumb", 7);
    module().pushFingerEvents(presses(8, 6));
    ASSERT_EQ(enroll("alice", "index"), "OK");
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {28, 42, 57, 71, 85, 100}));
    std::map<size_t, uint32_t> templates = module().templates();
    // Slot 1 was taken beforehand, so the second finger skips it and lands in slot 2, while
    // alice's files still count 0, 1.
    EXPECT_EQ(templates, (std::map<size_t, uint32_t>{{0, 7}, {1, 99}, {2, 8}}));
    EXPECT_EQ(recordFiles("alice"), (std::vector<std::string>{"0", "1"}));
}

TEST_F(captureWorkersTest, FullRangeEndsWithStorageFull) {
    // The extra settings are appended to a JSON object left open, hence the leading comma. Start 2
    // and count 2 make the range slots 2 and 3.
    startWith(R"(, "start_enroll_id": 2, "max_total_record_count": 2)");
    module().setTemplate(0, 50);  // below the range: does not count
    module().setTemplate(2, 51);
    module().setTemplate(3, 52);
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    // No finger event was queued and no progress is expected: the full range is found before any
    // press is needed, and the call itself still answers OK.
    EXPECT_EQ(enrollSignals(), std::vector<statusSignal>{enrollSignal("alice", 1, subcodeMsg(4))});
    EXPECT_EQ(module().templates().size(), 3u);
    EXPECT_TRUE(recordFiles("alice").empty());
}

TEST_F(captureWorkersTest, VerifyBeforeEnrolForAUserWithoutFingersTakesAThrowAwayFirstPress) {
    startWith(R"(, "verify_before_enroll": 1)");
    // One press for the verification and six for the enrolment.
    module().pushFingerEvents(presses(7, 7));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    // The extra press reports 1/7 = 14; the six that follow go on from 28 as in a plain enrolment.
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {14, 28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(module().templates(), (std::map<size_t, uint32_t>{{0, 7}}));
    EXPECT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
}

TEST_F(captureWorkersTest, VerifyBeforeEnrolRefusesAFingerTheUserHasAlready) {
    startWith(R"(, "verify_before_enroll": 1)");
    // Alice has no finger yet, so this first enrolment also spends a press on the verification and
    // needs seven.
    module().pushFingerEvents(presses(7, 7));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    ASSERT_EQ(enrollSignals().back(), enrollSignal("alice", 0));
    bus().clear();

    // A single press is enough: it matches the stored finger, and the enrolment ends before it
    // asks for another.
    module().pushFingerEvents(std::vector<FingerEvent>{FingerEvent::press(7)});
    ASSERT_EQ(enroll("alice", "again"), "OK");
    EXPECT_EQ(enrollSignals(), std::vector<statusSignal>{enrollSignal("alice", 1, subcodeMsg(2))});
    // No enrolment followed: a new one can start, and nothing else came.
    module().clearReceived();
    ASSERT_EQ(enroll("alice", "other"), "OK");
    // Polling shows that the new capture is really under way, so the stop below ends a running
    // enrolment and not one about to start.
    ASSERT_TRUE(waitForPoll());
    ASSERT_EQ(bus().call("stopEnroll"), "OK");
    // The signals were last cleared before the refused enrolment, so this list holds both
    // outcomes, and a stray report between them would show up.
    EXPECT_EQ(bus().signals(kEnrollSignal),
              (std::vector<statusSignal>{enrollSignal("alice", 1, subcodeMsg(2)),
                                         enrollSignal("alice", 1, subcodeMsg(3))}));
    EXPECT_EQ(module().templates(), (std::map<size_t, uint32_t>{{0, 7}}));
    EXPECT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
}

TEST_F(captureWorkersTest, VerifyBeforeEnrolWithAnotherFingerGoesOnToEnrol) {
    startWith(R"(, "verify_before_enroll": 1)");
    module().pushFingerEvents(presses(7, 7));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    ASSERT_EQ(enrollSignals().back(), enrollSignal("alice", 0));
    bus().clear();

    // The lone first press is the one used for the verification. Finger 8 does not match the
    // stored finger 7, so the worker goes on and takes the six presses after it.
    module().pushFingerEvents(std::vector<FingerEvent>{FingerEvent::press(8)} + presses(8, 6));
    ASSERT_EQ(enroll("alice", "index"), "OK");
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {14, 28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(module().templates(), (std::map<size_t, uint32_t>{{0, 7}, {1, 8}}));
}

TEST_F(captureWorkersTest, SecondEnrolWhileOneRunsIsRefusedAndTheFirstGoesOn) {
    startWith();
    // No events are queued yet, so this enrolment is still waiting for a finger while the three
    // calls below are refused.
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    EXPECT_EQ(enroll("bob", "thumb"), "DEV_STATE_INVALID");
    EXPECT_EQ(verify("bob", 1), "DEV_STATE_INVALID");
    EXPECT_EQ(bus().call("resetDevice", g_variant_new("(i)", 0)), "DEV_STATE_INVALID");
    // Queued after the refusals: had one of those calls disturbed the running capture, the
    // sequence below would not be complete.
    module().pushFingerEvents(presses(7, 6));
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
    // recordFiles gives an empty list for a folder that does not exist, so this holds whether or
    // not bob has a folder.
    EXPECT_TRUE(recordFiles("bob").empty());
}

TEST_F(captureWorkersTest, StopEnrollDuringPollingReportsOneCancelBeforeItsReply) {
    startWith();
    module().pushFingerEvents(presses(7, 1));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    // Waiting for the first progress report fixes the order: the press is counted before the stop
    // is sent, so the cancel must come second.
    ASSERT_EQ(bus().waitForCount(kEnrollSignal, 1).size(), 1u);
    ASSERT_EQ(bus().call("stopEnroll"), "OK");
    // The reply came after the final report.
    EXPECT_EQ(bus().signals(kEnrollSignal), (std::vector<statusSignal>{enrollSignal("alice", 2, progressMsg(28)),
                                                                       enrollSignal("alice", 1, subcodeMsg(3))}));
    // A cancelled enrolment leaves neither a template nor a file, even after a press was accepted.
    EXPECT_TRUE(module().templates().empty());
    EXPECT_TRUE(recordFiles("alice").empty());

    // A new enrolment can start at once.
    bus().clear();
    module().pushFingerEvents(presses(7, 6));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {28, 42, 57, 71, 85, 100}));
}

// Stopping is harmless when idle: both calls answer OK, and no cancel is reported for a capture
// that did not exist.
TEST_F(captureWorkersTest, StopEnrollWithNothingRunningAnswersOk) {
    startWith();
    EXPECT_EQ(bus().call("stopEnroll"), "OK");
    EXPECT_EQ(bus().call("verifyStop"), "OK");
    EXPECT_TRUE(bus().signals().empty());
}

// Unlike enroll, verify and resetDevice, which are refused while a capture runs, openDevice
// succeeds and cancels it. The enrolment here was started by a client that had not opened the
// device.
TEST_F(captureWorkersTest, OpenDeviceFromAnotherClientEndsTheEnrolment) {
    startWith();
    module().pushFingerEvents(presses(7, 1));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    ASSERT_EQ(bus().waitForCount(kEnrollSignal, 1).size(), 1u);
    statusClient other(m_rig->busAddress());
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.call("openDevice", g_variant_new("(i)", 0)), "OK");
    // Waits for the final report, as the cancel may reach this connection after the other client
    // has its answer.
    EXPECT_EQ(enrollSignals(), (std::vector<statusSignal>{enrollSignal("alice", 2, progressMsg(28)),
                                                          enrollSignal("alice", 1, subcodeMsg(3))}));
    // The device is the other client's now.
    EXPECT_EQ(enroll("alice", "thumb"), "DEV_BUSY");
    EXPECT_TRUE(module().templates().empty());
}

TEST_F(captureWorkersTest, ClaimerLeavingMidEnrolmentEndsIt) {
    startWith();
    // A client that opened the device starts an enrolment, and is killed
    // after two presses.
    auto starter = std::make_unique<statusClient>(m_rig->busAddress());
    ASSERT_TRUE(starter->ok());
    // This claim ties the enrolment to the client. A caller that starts a capture without opening
    // the device may leave and the capture goes on, as the one-shot tests below show.
    ASSERT_EQ(starter->call("openDevice", g_variant_new("(i)", 0)), "OK");
    module().pushFingerEvents(presses(7, 2));
    ASSERT_EQ(enroll("alice", "thumb", starter.get()), "OK");
    // Listens on the fixture's own connection, which outlives the starter and so can still hear
    // the cancel.
    ASSERT_EQ(bus().waitForCount(kEnrollSignal, 2).size(), 2u);
    // Destroying the client takes its connection off the bus with no stop call, as a killed
    // process would.
    starter.reset();
    EXPECT_EQ(enrollSignals(20000), (std::vector<statusSignal>{enrollSignal("alice", 2, progressMsg(28)),
                                                               enrollSignal("alice", 2, progressMsg(42)),
                                                               enrollSignal("alice", 1, subcodeMsg(3))}));
    EXPECT_TRUE(module().templates().empty());
    EXPECT_TRUE(recordFiles("alice").empty());

    // The claim went with it, and the later presses go to the next
    // enrolment, not to the one that ended.
    bus().clear();
    module().pushFingerEvents(presses(9, 6));
    // The fixture's client has not opened the device; a claim left behind would make this answer
    // DEV_BUSY.
    ASSERT_EQ(enroll("bob", "index"), "OK");
    EXPECT_EQ(enrollSignals(), progressThenDone("bob", {28, 42, 57, 71, 85, 100}));
    EXPECT_EQ(module().templates().size(), 1u);
    EXPECT_TRUE(recordFiles("alice").empty());
    EXPECT_EQ(recordFiles("bob"), std::vector<std::string>{"0"});
}

// Callers that make one call and leave the bus once it is answered: a
// connection of the test, `gdbus call` and `dbus-send`.
class oneShotCaptureTest : public captureWorkersTest {
protected:
    // One argument of a call, written as dbus-send takes it.
    struct argument {
        // False means a 32-bit integer, with its decimal digits in text.
        bool isString;
        std::string text;
    };
    static argument text(const std::string& value) { return {true, value}; }
    static argument number(gint32 value) { return {false, std::to_string(value)}; }

    enum class caller { Connection, Gdbus, DbusSend };
    struct callerCase {
        const char* what;
        caller kind;
        const char* tool;  // null for a connection of the test
    };
    static constexpr callerCase kCallers[] = {
        {"a connection closed after the reply", caller::Connection, nullptr},
        {"gdbus call", caller::Gdbus, "/usr/bin/gdbus"},
        {"dbus-send", caller::DbusSend, "/usr/bin/dbus-send"},
    };

    // A missing tool leaves its case out with a note on stderr instead of failing the test. The
    // case with no tool always runs.
    static bool installed(const callerCase& c) {
        if (c.tool == nullptr || access(c.tool, X_OK) == 0) return true;
        std::fprintf(stderr, "%s is not installed: case left out\n", c.tool);
        return false;
    }

    // Calls `method` as `kind` and waits until the service has seen the
    // caller leave the bus; "OK", or what the failure said.
    std::string callOnce(caller kind, const char* method, const std::vector<argument>& arguments) {
        // Counted before the call, because the service may log the departure before call()
        // returns. Counted afterwards, that line could already be included and the wait would run
        // to its time limit.
        const size_t left = logRecordsWith(kLeaveHandled);
        std::string answer = call(kind, method, arguments);
        if (!waitForLogCount(kLeaveHandled, left + 1)) return "the service never saw the caller leave";
        return answer;
    }

private:
    // The service's log line when it has handled a client leaving the bus.
    static constexpr const char* kLeaveHandled = "leave function dropClaimer";

    std::string call(caller kind, const char* method, const std::vector<argument>& arguments) {
        const std::string member = std::string("com.kvz.m7081.fprint.") + method;
        // Both tools are told to use the system bus; this variable points them at the rig's
        // private one.
        const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + m_rig->busAddress()};
        std::string err;
        if (kind == caller::Connection) {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
            // The tuple's members must keep the order and types of the method's signature. The
            // builder takes over the floating references of the new values.
            for (const argument& a : arguments) {
                g_variant_builder_add_value(&builder, a.isString ? g_variant_new_string(a.text.c_str())
                                                                 : g_variant_new_int32(std::stoi(a.text)));
            }
            busClient once(m_rig->busAddress());
            callResult reply = once.call(method, g_variant_builder_end(&builder), 60000);
            // Closed before returning, so that callOnce can wait for the service to notice.
            once.close();
            return reply.ok() ? "OK" : reply.errorName + ": " + reply.errorMessage;
        }
        std::vector<std::string> argv;
        if (kind == caller::Gdbus) {
            argv = {"gdbus", "call", "--system", "--dest", "com.kvz.m7081", "--object-path", "/com/kvz/m7081",
                    "--method", member};
            for (const argument& a : arguments) argv.push_back(a.text);
        } else {
            // Without --print-reply dbus-send would exit without waiting for the answer, and an
            // error could not be seen. It also wants the type before the value, as in string:alice
            // or int32:3, where gdbus takes the bare text.
            argv = {"dbus-send", "--system", "--print-reply", "--dest=com.kvz.m7081", "/com/kvz/m7081", member};
            for (const argument& a : arguments) argv.push_back((a.isString ? "string:" : "int32:") + a.text);
        }
        // The exit status decides; on failure the tool's error output becomes the answer and shows
        // up in the failed assertion.
        return runCommand(argv, env, &err) == 0 ? "OK" : err;
    }

    // Counts the records that contain the text, not the occurrences within a record.
    size_t logRecordsWith(const std::string& text) {
        std::vector<std::string> records = m_rig->log().records();
        return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const std::string& record) {
            return record.find(text) != std::string::npos;
        }));
    }
    // Looks every 10 ms for up to 20 seconds, and returns at once if the count is already reached.
    bool waitForLogCount(const std::string& text, size_t count) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (logRecordsWith(text) < count) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

TEST_F(oneShotCaptureTest, EnrolmentStartedByACallerThatLeavesAtOnceRunsToItsEnd) {
    startWith();
    std::vector<std::string> enrolled;
    std::vector<std::string> files;
    for (const callerCase& c : kCallers) {
        SCOPED_TRACE(c.what);
        if (!installed(c)) continue;
        // Numbered by the enrolments done so far, so a tool left out makes no gap in the names or
        // in the expected files.
        const std::string name = "finger" + std::to_string(enrolled.size());
        bus().clear();
        // The caller has left before the first press.
        ASSERT_EQ(callOnce(c.kind, "enroll", {text("alice"), text(name)}), "OK");
        // Queued after the caller is known to be gone, so the whole capture runs without it. The
        // same finger can be enrolled again for each caller because verify_before_enroll is not
        // set.
        module().pushFingerEvents(presses(7, 6));
        EXPECT_EQ(enrollSignals(), progressThenDone("alice", {28, 42, 57, 71, 85, 100}));
        enrolled.push_back(name);
        files.push_back(std::to_string(files.size()));
        std::vector<std::string> listed = listFingers("alice");
        // Sorted so that the test does not depend on the order of the listing; finger0, finger1
        // and finger2 are already in order on the other side.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, enrolled);
        EXPECT_EQ(recordFiles("alice"), files);
    }
}

TEST_F(oneShotCaptureTest, VerificationStartedByACallerThatLeavesAtOnceRunsToItsEnd) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    for (const callerCase& c : kCallers) {
        SCOPED_TRACE(c.what);
        if (!installed(c)) continue;
        bus().clear();
        ASSERT_EQ(callOnce(c.kind, "verify", {text("alice"), number(3)}), "OK");
        // Waiting reports nothing, so the match is the single signal expected.
        module().pushFingerEvents({event(Kind::Waiting), FingerEvent::press(7)});
        EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 0)});
    }
}

TEST_F(captureWorkersTest, UnwritableRecordFileLeavesNoTemplateBehind) {
    startWith();
    // A plain file where the storage folder belongs: no record can be written.
    { std::ofstream(storageRoot()) << "not a folder"; }
    module().pushFingerEvents(presses(7, 6));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    // Progress still reaches 100, since the presses themselves succeed. The final success alone is
    // replaced by a failure with subcode 1.
    std::vector<statusSignal> expected = progressThenDone("alice", {28, 42, 57, 71, 85, 100});
    expected.back() = enrollSignal("alice", 1, subcodeMsg(1));
    EXPECT_EQ(enrollSignals(), expected);
    // The finger is fully captured before the file fails, so the module must end up without its
    // template, or a slot would stay taken with no record naming it.
    EXPECT_TRUE(module().templates().empty());
}

TEST_F(captureWorkersTest, VerificationThatMatches) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    module().pushFingerEvents({event(Kind::Waiting), FingerEvent::press(7)});
    ASSERT_EQ(verify("alice", 3), "OK");
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 0)});
}

TEST_F(captureWorkersTest, VerificationThatDoesNotMatch) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    module().pushFingerEvents({FingerEvent::press(8)});
    ASSERT_EQ(verify("alice", 3), "OK");
    // A finger that does not match ends the verification at once with code 1. The try count of 3
    // gives no second chance here; it covers rejected presses.
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 1)});
}

TEST_F(captureWorkersTest, VerificationOfAUserWithoutFingersFindsNoData) {
    startWith();
    module().setTemplate(0, 7);  // a template without a record file is no one's
    // The start is accepted: that the user has no fingers is told by the signal, not by the call's
    // answer.
    ASSERT_EQ(verify("nobody", 3), "OK");
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("nobody", 2, subcodeMsg(1))});
}

TEST_F(captureWorkersTest, VerificationPastItsTimeLimitTimesOut) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    // Try count 1 gives ten seconds; the module keeps waiting for a finger.
    auto started = std::chrono::steady_clock::now();
    // No event is queued, so time alone can end this. The clock was read before the call, which
    // makes ten seconds a sound lower bound.
    ASSERT_EQ(verify("alice", 1), "OK");
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 2, subcodeMsg(1))});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
    // Try count 0 leaves no time at all.
    bus().clear();
    // A matching press is ready and still not reported: with no time allowed, the timeout comes
    // first.
    module().pushFingerEvents({FingerEvent::press(7)});
    ASSERT_EQ(verify("alice", 0), "OK");
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 2, subcodeMsg(1))});
}

TEST_F(captureWorkersTest, VerificationFailsOnTheBadImageAfterTryCount) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    // Try count 2: two bad images are tolerated (each restarts the
    // verification), the third fails; the same state twice counts once.
    module().pushFingerEvents({event(Kind::BadImage), event(Kind::BadImage), event(Kind::Partial),
                               event(Kind::NoFinger), FingerEvent::press(7)});
    ASSERT_EQ(verify("alice", 2), "OK");
    // The first BadImage gives subcode 1, its repeat nothing, and Partial subcode 2. After that
    // NoFinger, which an enrolment passes over in silence, gives the third rejection, again with
    // subcode 1. Three rejections exceed a try count of 2, so code 1 follows and the queued
    // matching press does not count.
    EXPECT_EQ(verifySignals(), (std::vector<statusSignal>{
                                   verifySignal("alice", 3, subcodeMsg(1)), verifySignal("alice", 3, subcodeMsg(2)),
                                   verifySignal("alice", 3, subcodeMsg(1)), verifySignal("alice", 1)}));
}

TEST_F(captureWorkersTest, BadImagesBelowTheTryCountAreReportedAndTheMatchFollows) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    module().pushFingerEvents({event(Kind::Partial), FingerEvent::press(7)});
    ASSERT_EQ(verify("alice", 3), "OK");
    // Partial has subcode 2 in a verification but 5 in an enrolment: the two signals number their
    // reasons differently.
    EXPECT_EQ(verifySignals(), (std::vector<statusSignal>{verifySignal("alice", 3, subcodeMsg(2)),
                                                          verifySignal("alice", 0)}));
}

TEST_F(captureWorkersTest, VerificationSurvivesAModuleThatStopsAnsweringForAFewPolls) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    // Two polls go unanswered. They cause neither a signal nor an end, and the press after them
    // still matches.
    module().pushFingerEvents({event(Kind::Silence), event(Kind::Silence), FingerEvent::press(7)});
    ASSERT_EQ(verify("alice", 3), "OK");
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 0)});
}

TEST_F(captureWorkersTest, VerifyStopEndsTheVerification) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    // A rejected press gives the test a signal to wait for, which shows that the verification is
    // running before it is stopped.
    module().pushFingerEvents({event(Kind::BadImage)});
    ASSERT_EQ(verify("alice", 3), "OK");
    ASSERT_EQ(bus().waitForCount(kVerifySignal, 1).size(), 1u);
    ASSERT_EQ(bus().call("verifyStop"), "OK");
    // Read without waiting, so the final report must have arrived before the reply to verifyStop.
    // A stop sends the same code 2 and subcode 1 as a timeout or a user without fingers.
    EXPECT_EQ(bus().signals(kVerifySignal), (std::vector<statusSignal>{verifySignal("alice", 3, subcodeMsg(1)),
                                                                       verifySignal("alice", 2, subcodeMsg(1))}));
    // A new verification can start at once.
    bus().clear();
    module().pushFingerEvents({FingerEvent::press(7)});
    ASSERT_EQ(verify("alice", 3), "OK");
    EXPECT_EQ(verifySignals(), std::vector<statusSignal>{verifySignal("alice", 0)});
}

TEST_F(captureWorkersTest, ResetEmptiesTheModuleAndTheStorage) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    enrollFinger("bob", "thumb", 8);
    // OK means the reset was accepted; its outcome comes as a signal with an empty identifier.
    ASSERT_EQ(bus().call("resetDevice", g_variant_new("(i)", 0)), "OK");
    EXPECT_EQ(bus().waitForCount(kResetSignal, 1), std::vector<statusSignal>{resetSignal("", 0)});
    EXPECT_TRUE(module().templates().empty());
    // The storage root itself goes, not just the users' folders in it. The next enrolment has to
    // create it again.
    EXPECT_FALSE(std::filesystem::exists(storageRoot()));
    // One report only; the device is free for the next capture.
    module().pushFingerEvents(presses(7, 6));
    ASSERT_EQ(enroll("alice", "thumb"), "OK");
    EXPECT_EQ(enrollSignals(), progressThenDone("alice", {28, 42, 57, 71, 85, 100}));
    // The signals were not cleared after the reset, so a second report sent during the enrolment
    // would be counted here.
    EXPECT_EQ(bus().signals(kResetSignal).size(), 1u);
    // Numbering starts again at 0 once the old files are gone.
    EXPECT_EQ(recordFiles("alice"), std::vector<std::string>{"0"});
}

TEST_F(captureWorkersTest, ResetReportsAFailedDeletionInTheModuleAndStillEmptiesTheStorage) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    // The fault is tied to the delete-all command, so the module's other commands are answered as
    // usual.
    module().injectFault(modulesim::Fault::withStatus(0xE9).on(kDeleteAllCommand));
    ASSERT_EQ(bus().call("resetDevice", g_variant_new("(i)", 0)), "OK");
    EXPECT_EQ(bus().waitForCount(kResetSignal, 1), std::vector<statusSignal>{resetSignal("", 1, subcodeMsg(1))});
    // The two halves of a reset do not depend on each other: the module keeps its template, yet
    // the storage is emptied and the failure reported.
    EXPECT_EQ(module().templates().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(storageRoot()));
}

TEST_F(captureWorkersTest, ResetReportsAStorageThatCannotBeRemoved) {
    startWith();
    enrollFinger("alice", "thumb", 7);
    // A named pipe is neither a file nor a folder: the storage walk leaves it.
    ASSERT_EQ(mkfifo((storageRoot() + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(bus().call("resetDevice", g_variant_new("(i)", 0)), "OK");
    // The same code and subcode as for a failed deletion in the module, so the signal does not
    // tell which half failed.
    EXPECT_EQ(bus().waitForCount(kResetSignal, 1), std::vector<statusSignal>{resetSignal("", 1, subcodeMsg(1))});
    // The module is emptied even though the storage could not be removed.
    EXPECT_TRUE(module().templates().empty());
}

}  // namespace
}  // namespace e2e
