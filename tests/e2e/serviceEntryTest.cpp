// The daemon's entry on the bus without any module: name ownership, policy,
// stop, error replies and the configuration file as the bus sees it.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rigTest.h"

namespace e2e {
namespace {

// Error replies of the service: GIO's I/O error, code 0 (failed).
constexpr const char* kServiceErrorName = "org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code0";

using serviceEntryTest = rigTest;

// The error lines of the daemon `pid` that say why it never served, each
// cut after its reason (the holder's unique name varies).
std::vector<std::string> notServingLines(logSink& log, pid_t pid) {
    // The pid ties a record to one process: two daemons can write to the same log socket, and
    // without it the lines of one could be taken for those of the other.
    const std::string ident = "zqbio[" + std::to_string(pid) + "]";
    std::vector<std::string> lines;
    for (const std::string& record : log.records()) {
        size_t at = record.find("not serving: ");
        if (record.find(ident) == std::string::npos || at == std::string::npos) continue;
        std::string line = record.substr(at);
        // A line ending in "is held by another process (:1.5)" is cut to "is held by another
        // process". When there is no " (", find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find(" ("));
        lines.push_back(line);
    }
    return lines;
}

TEST_F(serviceEntryTest, CountIsZeroWithoutModules) {
    start(kUsbConfig);
    EXPECT_EQ(deviceCount(), "0");
}

TEST_F(serviceEntryTest, FailedCallCarriesExactlyTheCodeName) {
    // Starting with null leaves the daemon without a configuration file, hence the code expected
    // below.
    start(nullptr);
    callResult reply = client().call("getDeviceCount");
    ASSERT_FALSE(reply.ok());
    // busClient::call reads the name from the raw reply message, so this compares what went over
    // the bus, not GLib's mapping of it to a local error.
    EXPECT_EQ(reply.errorName, kServiceErrorName);
    EXPECT_EQ(reply.errorMessage, "FILE_NOT_FOUND");
}

TEST_F(serviceEntryTest, MissingThenFixedConfigurationIsReadWithoutRestart) {
    start(nullptr);
    EXPECT_EQ(deviceCount(), "FILE_NOT_FOUND");
    // The file now exists but breaks off in the middle of the object, so the answer moves from
    // missing to invalid. Neither failure may be remembered, or the good file written next would
    // not be picked up.
    m_rig->writeConfig("{\"hw_type\": ");
    EXPECT_EQ(deviceCount(), "IN_DATA_INVALID");
    m_rig->writeConfig(kUsbConfig);
    EXPECT_EQ(deviceCount(), "0");
    // A good configuration is kept for the life of the process.
    m_rig->writeConfig("not json");
    // Had the file been read again, the answer would be IN_DATA_INVALID as above.
    EXPECT_EQ(deviceCount(), "0");
}

TEST_F(serviceEntryTest, DeviceCallsWithoutModuleAnswerEnumFail) {
    start(kUsbConfig);
    for (const char* method : {"openDevice", "releaseDevice"}) {
        // The floating variant is consumed by the call, so each round needs a new one.
        callResult reply = client().call(method, g_variant_new("(i)", 0));
        ASSERT_FALSE(reply.ok()) << method;
        EXPECT_EQ(reply.errorMessage, "ENUM_FAIL") << method;
    }
}

TEST_F(serviceEntryTest, DeviceCallsWithoutConfigurationAnswerItsCode) {
    start(nullptr);
    // With no configuration, its code has to come back rather than ENUM_FAIL, even for an index
    // that matches no module.
    callResult reply = client().call("openDevice", g_variant_new("(i)", 5));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.errorMessage, "FILE_NOT_FOUND");
}

TEST_F(serviceEntryTest, StopServiceRepliesAndEndsTheProcessWithZero) {
    start(kUsbConfig);
    callResult reply = client().call("stopService");
    EXPECT_TRUE(reply.ok()) << reply.errorName << ": " << reply.errorMessage;
    // waitExit gives -1 on a time-out and -2 minus the signal number after a kill, so a hang or a
    // crash cannot pass as 0.
    EXPECT_EQ(m_rig->daemon()->waitExit(10000), 0);
    EXPECT_FALSE(client().serviceOnBus());
}

// The stop has to work in a daemon that has no configuration and has not yet been asked for
// anything that would read one.
TEST_F(serviceEntryTest, StopServiceBeforeAnyOtherCall) {
    start(nullptr);
    EXPECT_TRUE(client().call("stopService").ok());
    EXPECT_EQ(m_rig->daemon()->waitExit(10000), 0);
}

TEST_F(serviceEntryTest, BusGoneAfterServingEndsTheProcessWithZero) {
    start(kUsbConfig);
    // SIGKILL gives the bus no chance to say goodbye, so the daemon just sees its connection drop.
    // The rig's privateBus reaps the killed process later.
    ASSERT_EQ(kill(m_rig->busPid(), SIGKILL), 0);
    EXPECT_EQ(m_rig->daemon()->waitExit(10000), 0);
    // The daemon had already served, so losing the bus must not be logged as a reason for never
    // serving.
    EXPECT_EQ(notServingLines(m_rig->log(), m_rig->daemon()->pid()), std::vector<std::string>{});
}

TEST_F(serviceEntryTest, SecondInstanceCannotOwnTheNameAndExitsWithAFailure) {
    start(kUsbConfig);
    // A second namespace view of its own: the first daemon's is still in use.
    tempDir work("m7081-ns");
    // Bus, configuration and log socket are shared with the first daemon, which already owns the
    // name because start waits for it. The work folder differs, as each daemon builds its view of
    // /dev and /etc there.
    daemonProcess second(m_rig->busAddress(), m_rig->configDir(), m_rig->log().path(), work.path());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitExit(10000), EXIT_FAILURE);
    EXPECT_EQ(notServingLines(m_rig->log(), second.pid()),
              std::vector<std::string>{"not serving: com.kvz.m7081 is held by another process"});
    // The failed rival must leave the first daemon serving.
    EXPECT_EQ(deviceCount(), "0");
}

TEST_F(serviceEntryTest, NoSystemBusEndsTheProcessWithAFailure) {
    m_rig->writeConfig(kUsbConfig);
    tempDir work("m7081-ns");
    // The folder exists but nothing listens at that path, so connecting fails. The rig's own bus
    // keeps running and plays no part here.
    daemonProcess lone("unix:path=" + work.path() + "/no-bus-here", m_rig->configDir(), m_rig->log().path(),
                       work.path());
    ASSERT_TRUE(lone.started());
    EXPECT_EQ(lone.waitExit(10000), EXIT_FAILURE);
    EXPECT_EQ(notServingLines(m_rig->log(), lone.pid()),
              std::vector<std::string>{"not serving: no system bus to own com.kvz.m7081 on"});
}

TEST_F(serviceEntryTest, FingerMethodsWithoutAModuleAnswerEnumFail) {
    start(kUsbConfig);
    // The table holds functions that build the arguments, not finished variants, because a call
    // consumes the floating variant it is given. A null stands for a method without arguments and
    // sends an empty body.
    const std::pair<const char*, GVariant* (*)()> calls[] = {
        {"listfingers", [] { return g_variant_new("(s)", "alice"); }},
        {"deleteFingerByName", [] { return g_variant_new("(ss)", "alice", "thumb"); }},
        {"deleteAllFeatureByUserId", [] { return g_variant_new("(s)", "alice"); }},
        {"renamefingerName", [] { return g_variant_new("(sss)", "alice", "thumb", "index"); }},
        {"resetDevice", [] { return g_variant_new("(i)", 0); }},
        {"enroll", [] { return g_variant_new("(ss)", "alice", "thumb"); }},
        {"stopEnroll", [] { return static_cast<GVariant*>(nullptr); }},
        {"verify", [] { return g_variant_new("(si)", "alice", 3); }},
        {"verifyStop", [] { return static_cast<GVariant*>(nullptr); }},
    };
    for (const auto& [method, args] : calls) {
        callResult reply = client().call(method, args());
        ASSERT_FALSE(reply.ok()) << method;
        EXPECT_EQ(reply.errorMessage, "ENUM_FAIL") << method;
    }
}

TEST_F(serviceEntryTest, LogLinesCarryTheServiceIdent) {
    start(kUsbConfig);
    // The result does not matter here; the call is made so that its handler logs an entry line,
    // which is in the log by the time the reply is back.
    deviceCount();
    bool found = false;
    for (const std::string& record : m_rig->log().records()) {
        if (record.find("zqbio[") != std::string::npos &&
            record.find("enter function on_handle_get_device_count") != std::string::npos) {
            found = true;
        }
    }
    EXPECT_TRUE(found) << "no entry line of the handler in the system log";
}

// Clients of another user: the policy file lets root alone call the service.
class policyTest : public rigTest {
protected:
    // Runs `gdbus call` as nobody against the private bus.
    int callAsNobody(const char* method, std::string* err) {
        std::vector<std::string> command = asNobody();
        // With --system, gdbus takes its address from DBUS_SYSTEM_BUS_ADDRESS, set below to the
        // private bus, so the machine's own bus is not asked.
        command.insert(command.end(), {"gdbus", "call", "--system", "--dest", "com.kvz.m7081", "--object-path",
                                       "/com/kvz/m7081", "--method", std::string("com.kvz.m7081.fprint.") + method});
        return runCommand(command, {"DBUS_SYSTEM_BUS_ADDRESS=" + m_rig->busAddress()}, err);
    }
    void SetUp() override {
        rigTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        if (access("/usr/bin/gdbus", X_OK) != 0) GTEST_SKIP() << "gdbus (libglib2.0-bin) is not installed";
    }
};

TEST_F(policyTest, OtherUsersAreRefused) {
    start(kUsbConfig);
    for (const char* method : {"getDeviceCount", "stopService"}) {
        std::string err;
        EXPECT_NE(callAsNobody(method, &err), 0) << method;
        // A non-zero exit could also mean that gdbus failed for some other reason, so the text
        // must name the refusal by the bus.
        EXPECT_NE(err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << method << ": " << err;
    }
    // One of the refused calls was stopService, so a daemon that still runs shows that the call
    // never took effect.
    EXPECT_TRUE(m_rig->daemon()->running());
    EXPECT_EQ(deviceCount(), "0");
}

TEST_F(policyTest, OtherUsersCannotOwnTheName) {
    m_rig->writeConfig(kUsbConfig);
    // The namespace is still set up as root; the wrapper from asNobody comes after that, right
    // before the daemon, which alone runs as nobody.
    daemonProcess nobody(m_rig->busAddress(), m_rig->configDir(), m_rig->log().path(), m_rig->workDir(), {},
                         asNobody());
    ASSERT_TRUE(nobody.started());
    EXPECT_EQ(nobody.waitExit(10000), EXIT_FAILURE);
    EXPECT_EQ(notServingLines(m_rig->log(), nobody.pid()),
              std::vector<std::string>{"not serving: the system bus refused com.kvz.m7081"});
    EXPECT_FALSE(client().serviceOnBus());
}

// A bus that also refuses nobody the question who holds the name: the reason
// is logged as not learned, with the refusal as the failed question's error.
TEST_F(policyTest, RefusedQuestionLeavesTheReasonUnlearned) {
    m_rig->writeConfig(kUsbConfig);
    const std::string busConfig = m_rig->busFolder() + "/bus.conf";
    std::ifstream in(busConfig);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The rule goes in just before the closing tag, after the included policy file, because a
    // later matching rule overrides an earlier one in a bus configuration.
    const size_t end = text.rfind("</busconfig>");
    ASSERT_NE(end, std::string::npos) << busConfig;
    text.insert(end, "  <policy user=\"nobody\">\n"
                     "    <deny send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\""
                     " send_member=\"GetNameOwner\"/>\n"
                     "  </policy>\n");
    // The unnamed stream is closed at the end of the statement, so the whole text is in the file
    // before the bus is told to read it.
    std::ofstream(busConfig) << text;
    std::string err;
    // Had the reload failed, nobody could still ask for the owner, and the daemon would log the
    // plain refusal of the previous test instead.
    ASSERT_EQ(runCommand({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ReloadConfig"},
                         {"DBUS_SYSTEM_BUS_ADDRESS=" + m_rig->busAddress()}, &err),
              0)
        << err;

    daemonProcess nobody(m_rig->busAddress(), m_rig->configDir(), m_rig->log().path(), m_rig->workDir(), {},
                         asNobody());
    ASSERT_TRUE(nobody.started());
    EXPECT_EQ(nobody.waitExit(10000), EXIT_FAILURE);
    EXPECT_EQ(notServingLines(m_rig->log(), nobody.pid()),
              std::vector<std::string>{
                  "not serving: the system bus did not give com.kvz.m7081, and why could not be learned"});
    // The refusal itself, not a question that ran out of time.
    const std::string ident = "zqbio[" + std::to_string(nobody.pid()) + "]";
    bool refused = false;
    for (const std::string& record : m_rig->log().records()) {
        if (record.find(ident) != std::string::npos && record.find("could not be learned") != std::string::npos) {
            refused = record.find("org.freedesktop.DBus.Error.AccessDenied") != std::string::npos;
            EXPECT_TRUE(refused) << record;
        }
    }
    // Catches the case where no record matched at all, in which the loop above checks nothing.
    EXPECT_TRUE(refused);
    EXPECT_FALSE(client().serviceOnBus());
}

}  // namespace
}  // namespace e2e
