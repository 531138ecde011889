// The device's locks and request flags with the real enrolment and
// verification workers, in one process: this test's thread plays the bus
// thread (every request first passes the device manager's connection check,
// as a bus handler does), the workers drive the simulated module on the
// emulated USB bus. CI also runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSCommon.h"
#include "devices/deviceConfig.h"
#include "devices/deviceManager.h"
#include "devices/fingerDevice.h"
#include "server/devices/privateMounts.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"
#include "support/hangGuard.h"

namespace {

using namespace std::chrono_literals;
using modulesim::FingerEvent;

constexpr const char* kOwner = ":1.5";
constexpr const char* kOther = ":1.9";
constexpr uint8_t kPollCommand = 0xF1;
constexpr const char* kConfig =
    R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
        "uart_paths": [], "sn_binding": 0)";

// One report of a worker: its code and, for a good press, the progress.
struct report {
    int32_t code;
    uint64_t progress;
    bool operator==(const report& other) const { return code == other.code && progress == other.progress; }
};

std::ostream& operator<<(std::ostream& out, const report& r) {
    return out << "{0x" << std::hex << static_cast<uint32_t>(r.code) << std::dec << ", " << r.progress << "}";
}

// The reports of the workers, in order; the callback has no context of its
// own during an enrolment, so they are kept here.
class reportLog {
public:
    static reportLog& instance() {
        static reportLog log;
        return log;
    }
    static int32_t callback(int32_t code, const char*, void* extra) {
        uint64_t progress =
            static_cast<uint32_t>(code) == DEV_FP_GOOD_FINGER ? reinterpret_cast<uintptr_t>(extra) : 0;
        reportLog& log = instance();
        {
            std::lock_guard<std::mutex> lock(log.m_mutex);
            log.m_reports.push_back({code, progress});
        }
        log.m_arrived.notify_all();
        return 1;
    }
    std::vector<report> all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // Waits until a report with a code other than a press arrives; all so far.
    std::vector<report> waitForEnd() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, 30s, [this] {
            for (const report& r : m_reports) {
                if (!isPress(static_cast<uint32_t>(r.code))) return true;
            }
            return false;
        });
        return m_reports;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }

private:
    static bool isPress(uint32_t code) {
        return code == DEV_FP_GOOD_FINGER || code == DEV_FP_BAD_IMAGE || code == DEV_FP_NOT_FULL_FINGER ||
               code == DEV_FP_NO_FINGER || code == DEV_FP_REDUNDANT;
    }
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<report> m_reports;
};

std::vector<FingerEvent> presses(uint32_t finger, unsigned count) {
    std::vector<FingerEvent> events = modulesim::pressesWithLift(finger, count);
    events.pop_back();  // nothing left for the next capture
    return events;
}

std::vector<report> progressThen(std::vector<uint64_t> percents, uint32_t end) {
    std::vector<report> expected;
    for (uint64_t percent : percents) expected.push_back({static_cast<int32_t>(DEV_FP_GOOD_FINGER), percent});
    expected.push_back({static_cast<int32_t>(end), 0});
    return expected;
}

report ending(uint32_t code) { return {static_cast<int32_t>(code), 0}; }

std::vector<std::string> namesOf(const char* list) {
    std::vector<std::string> names;
    for (const char* name = list; *name != '\0'; name += std::strlen(name) + 1) names.emplace_back(name);
    return names;
}

class fingerDeviceWorkersLocks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mountTmpfs("/etc", 1 << 20)) GTEST_SKIP() << "no private mount namespace here";
        std::filesystem::create_directories("/etc/kvz/m7081");
        m_testbed = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(m_testbed->InMockEnvironment());
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        ASSERT_TRUE(config.loadDevelopmentSecrets("module-sm2-dev.pem"));
        m_engine = std::make_unique<modulesim::ModuleEngine>(config);
        // On a bus of the case's own: nothing an earlier case left owed on
        // the module's path is waited for here.
        m_usb = std::make_unique<modulesim::UsbModule>(*m_testbed, *m_engine, usbsim::FreshBus());
        reportLog::instance().clear();
    }
    void TearDown() override {
        // Waits for a running worker, disconnects and destroys the locks.
        deviceManager::deleteInstance();
        m_usb.reset();
        m_engine.reset();
        m_testbed.reset();
    }

    void configure(bool verifyBeforeEnroll) {
        std::ofstream(deviceConfig::kConfigPath)
            << kConfig << (verifyBeforeEnroll ? R"(, "verify_before_enroll": 1})" : "}");
        ASSERT_EQ(deviceConfig::getInstance()->loadConfig(1), 0u);
    }

    // The device as a bus handler gets it: through the connection check.
    fingerDevice* device() {
        fingerDevice* found = nullptr;
        uint32_t ret = deviceManager::getInstance()->getDevice(&found);
        EXPECT_EQ(ret, 0u);
        return found;
    }
    uint32_t enroll(const char* claimer, const char* fingerName) {
        fingerDevice* d = device();
        return d == nullptr ? COMMUNICATE_FAIL : d->startEnroll(claimer, "alice", fingerName, reportLog::callback, nullptr);
    }
    uint32_t verify(const char* claimer) {
        fingerDevice* d = device();
        return d == nullptr ? COMMUNICATE_FAIL : d->startVerify(claimer, "alice", 3, reportLog::callback, nullptr);
    }
    std::vector<std::string> list(const char* claimer) {
        fingerDevice* d = device();
        if (d == nullptr) return {"no device"};
        char* names = nullptr;
        uint32_t ret = d->listFingers(claimer, "alice", &names);
        if (ret != 0) return {"error " + std::to_string(ret)};
        std::vector<std::string> out = namesOf(names);
        fingerDevice::freeFingerNames(names);
        return out;
    }

    // Waits until the module has been polled since the commands were cleared;
    // a time limit, not a count of looks, as the worker's thread may be held up.
    bool waitForPoll() {
        const auto end = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            for (const modulesim::ReceivedCommand& command : m_engine->received()) {
                if (command.moduleFrame && command.code == kPollCommand) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    void startPolling(uint32_t started) {
        ASSERT_EQ(started, 0u);
        ASSERT_TRUE(waitForPoll()) << "the worker never polled the module";
    }
    // Enrols finger 7 of alice as "thumb".
    void enrollThumb(unsigned pressCount) {
        m_engine->pushFingerEvents(presses(7, pressCount));
        ASSERT_EQ(enroll(kOwner, "thumb"), 0u);
        std::vector<report> got = reportLog::instance().waitForEnd();
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.back(), ending(0));
        reportLog::instance().clear();
    }

    // A deadlock fails the test by name instead of hanging the run.
    hangGuard m_guard{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::unique_ptr<usbsim::Testbed> m_testbed;
    std::unique_ptr<modulesim::ModuleEngine> m_engine;
    std::unique_ptr<modulesim::UsbModule> m_usb;
};

TEST_F(fingerDeviceWorkersLocks, ListingsWhileAnEnrolmentAndAVerificationPollComeBackAndBothComplete) {
    configure(false);
    m_engine->clearReceived();
    startPolling(enroll(kOwner, "thumb"));
    EXPECT_EQ(list(kOwner), std::vector<std::string>{});
    m_engine->pushFingerEvents(presses(7, 6));
    EXPECT_EQ(reportLog::instance().waitForEnd(), progressThen({28, 42, 57, 71, 85, 100}, 0));

    reportLog::instance().clear();
    m_engine->clearReceived();
    startPolling(verify(kOwner));
    EXPECT_EQ(list(kOwner), std::vector<std::string>{"thumb"});
    EXPECT_EQ(list(kOwner), std::vector<std::string>{"thumb"});
    m_engine->pushFingerEvents({FingerEvent::press(7)});
    EXPECT_EQ(reportLog::instance().waitForEnd(), std::vector<report>{ending(0)});
}

TEST_F(fingerDeviceWorkersLocks, StopsWhileTheWorkersPollEndThemOnceAndTheNextStartsAtOnce) {
    configure(false);
    m_engine->clearReceived();
    startPolling(enroll(kOwner, "thumb"));
    ASSERT_EQ(device()->stopEnroll(kOwner), 0u);
    // The stop returned after the one final report.
    EXPECT_EQ(reportLog::instance().all(), std::vector<report>{ending(DEV_OP_CANCEL)});
    EXPECT_FALSE(device()->isCapturing());

    reportLog::instance().clear();
    enrollThumb(6);
    m_engine->clearReceived();
    startPolling(verify(kOwner));
    ASSERT_EQ(device()->stopVerify(kOwner), 0u);
    EXPECT_EQ(reportLog::instance().all(), std::vector<report>{ending(DEV_OP_CANCEL)});

    reportLog::instance().clear();
    m_engine->pushFingerEvents({FingerEvent::press(7)});
    ASSERT_EQ(verify(kOwner), 0u);
    EXPECT_EQ(reportLog::instance().waitForEnd(), std::vector<report>{ending(0)});
}

TEST_F(fingerDeviceWorkersLocks, ClaimDuringTheCheckBeforeAnEnrolmentEndsItAndNothingBlocks) {
    configure(true);
    for (bool userHasFinger : {false, true}) {
        SCOPED_TRACE(userHasFinger ? "against the user's fingers" : "by a throw-away enrolment");
        if (userHasFinger) enrollThumb(7);
        m_engine->clearReceived();
        startPolling(enroll(kOwner, "index"));
        ASSERT_EQ(device()->claim(kOther), 0u);
        EXPECT_EQ(reportLog::instance().waitForEnd(), std::vector<report>{ending(DEV_OP_CANCEL)});
        EXPECT_EQ(enroll(kOwner, "index"), static_cast<uint32_t>(DEV_BUSY));
        ASSERT_EQ(device()->unclaim(kOther), 0u);
        reportLog::instance().clear();
    }
    // The template of the thumb only; the cancelled enrolments left nothing.
    EXPECT_EQ(m_engine->templates(), (std::map<size_t, uint32_t>{{0, 7}}));
}

TEST_F(fingerDeviceWorkersLocks, RefusedClaimLeavesNoFlagThatEndsALaterCapture) {
    configure(false);
    ASSERT_EQ(device()->claim(kOwner), 0u);
    EXPECT_EQ(device()->claim(kOther), static_cast<uint32_t>(DEV_BUSY));
    EXPECT_EQ(device()->stopEnroll(kOther), static_cast<uint32_t>(DEV_BUSY));
    m_engine->clearReceived();
    startPolling(enroll(kOwner, "thumb"));
    EXPECT_EQ(device()->stopEnroll(kOther), static_cast<uint32_t>(DEV_BUSY));
    m_engine->pushFingerEvents(presses(7, 6));
    EXPECT_EQ(reportLog::instance().waitForEnd(), progressThen({28, 42, 57, 71, 85, 100}, 0));
}

TEST_F(fingerDeviceWorkersLocks, SecondStartWhileAVerificationPollsIsRefused) {
    configure(false);
    enrollThumb(6);
    m_engine->clearReceived();
    startPolling(verify(kOwner));
    EXPECT_EQ(enroll(kOwner, "index"), static_cast<uint32_t>(DEV_STATE_INVALID));
    EXPECT_EQ(verify(kOwner), static_cast<uint32_t>(DEV_STATE_INVALID));
    EXPECT_EQ(device()->startReset(kOwner, reportLog::callback, nullptr), static_cast<uint32_t>(DEV_STATE_INVALID));
    m_engine->pushFingerEvents({FingerEvent::press(7)});
    EXPECT_EQ(reportLog::instance().waitForEnd(), std::vector<report>{ending(0)});
}

}  // namespace
