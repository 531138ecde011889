// The daemon against the simulated module on emulated USB, with scripted
// finger events and a client that hears the status signals: the fixture and
// helpers that the capture tests share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSFactory.h"
#include "CommonCore.h"
#include "rigTest.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"
#include "statusClient.h"

namespace e2e {

using modulesim::FingerEvent;
using Kind = modulesim::FingerEvent::Kind;

// The configuration of the capture tests, open for further keys.
constexpr const char* kCaptureModuleConfig =
    R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
        "uart_paths": [], "sn_binding": 0)";

// The module's capture poll.
constexpr uint8_t kPollCommand = 0xF1;

// `count` presses of one finger with a lift between them, as a person enrols;
// no lift after the last, so nothing is left for the next capture.
inline std::vector<FingerEvent> presses(uint32_t finger, unsigned count) {
    std::vector<FingerEvent> events = modulesim::pressesWithLift(finger, count);
    if (!events.empty()) events.pop_back();
    return events;
}

inline std::vector<FingerEvent> operator+(std::vector<FingerEvent> a, const std::vector<FingerEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline FingerEvent event(Kind kind) { return FingerEvent::of(kind); }

// The end of an enrolment: done, failed or a communication failure.
inline bool enrollEnded(const statusSignal& signal) { return signal.code == 0 || signal.code == 1 || signal.code == 4; }
// The end of a verification: everything but a rejected press.
inline bool verifyEnded(const statusSignal& signal) { return signal.code != 3; }

inline std::vector<statusSignal> progressThenDone(const std::string& id, std::vector<int> percents) {
    std::vector<statusSignal> expected;
    for (int percent : percents) expected.push_back(enrollSignal(id, 2, progressMsg(percent)));
    expected.push_back(enrollSignal(id, 0));
    return expected;
}

class captureRigTest : public rigTest {
protected:
    void SetUp() override {
        if (!libraryDrives({202u})) GTEST_SKIP() << "the library has no device core for COS type 202 yet";
        rigTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(m_testbed->InMockEnvironment());
    }
    void TearDown() override {
        if (HasFailure() && m_rig && std::getenv("M7081_DUMP_LOG") != nullptr) {
            for (const std::string& record : m_rig->log().records()) std::fprintf(stderr, "%s\n", record.c_str());
        }
        m_bus.reset();
        rigTest::TearDown();
        m_usb.reset();
        m_engine.reset();
        m_testbed.reset();
    }

    // Plugs in the module and starts the daemon with the extra settings.
    void startWith(const std::string& extra = "") {
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        ASSERT_TRUE(config.loadDevelopmentSecrets("module-sm2-dev.pem"));
        m_engine = std::make_unique<modulesim::ModuleEngine>(config);
        m_usb = std::make_unique<modulesim::UsbModule>(*m_testbed, *m_engine);
        std::string text = std::string(kCaptureModuleConfig) + extra + "}";
        start(text.c_str(), preloadWrapper());
        if (HasFatalFailure()) return;
        m_bus = std::make_unique<statusClient>(m_rig->busAddress());
        ASSERT_TRUE(m_bus->ok()) << "the signal client could not join the bus";
    }

    statusClient& bus() { return *m_bus; }
    modulesim::ModuleEngine& module() { return *m_engine; }

    std::string enroll(const std::string& id, const std::string& name, statusClient* caller = nullptr) {
        return (caller != nullptr ? *caller : bus()).call("enroll", g_variant_new("(ss)", id.c_str(), name.c_str()));
    }
    std::string verify(const std::string& id, gint32 tryCount, statusClient* caller = nullptr) {
        return (caller != nullptr ? *caller : bus()).call("verify", g_variant_new("(si)", id.c_str(), tryCount));
    }
    // The user's listed finger names, or "error: " and the failure's message.
    std::vector<std::string> listFingers(const std::string& id, statusClient* caller = nullptr) {
        GVariant* value = nullptr;
        std::string answer =
            (caller != nullptr ? *caller : bus()).call("listfingers", g_variant_new("(s)", id.c_str()), &value);
        if (answer != "OK") return {"error: " + answer};
        std::vector<std::string> names;
        gchar** list = nullptr;
        g_variant_get(value, "(^as)", &list);
        for (gchar** name = list; name != nullptr && *name != nullptr; ++name) names.emplace_back(*name);
        g_strfreev(list);
        g_variant_unref(value);
        return names;
    }
    std::vector<statusSignal> enrollSignals(int timeoutMs = 60000) {
        return bus().waitUntil(kEnrollSignal, enrollEnded, timeoutMs);
    }
    std::vector<statusSignal> verifySignals(int timeoutMs = 60000) {
        return bus().waitUntil(kVerifySignal, verifyEnded, timeoutMs);
    }

    // Enrols `finger` under `id` with six clean presses and forgets the signals.
    void enrollFinger(const std::string& id, const std::string& name, uint32_t finger) {
        module().pushFingerEvents(presses(finger, 6));
        ASSERT_EQ(enroll(id, name), "OK");
        std::vector<statusSignal> got = enrollSignals();
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.back(), enrollSignal(id, 0));
        bus().clear();
    }

    // Waits until the module has been polled since its record was cleared.
    // The worker gets there on its own thread, which a crowded machine may
    // hold up far longer than a few looks take: the limit is a time.
    bool waitForPoll() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            for (const modulesim::ReceivedCommand& command : module().received()) {
                if (command.moduleFrame && command.code == kPollCommand) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Waits until a record of the daemon's log holds `text`.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            for (const std::string& record : m_rig->log().records()) {
                if (record.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    std::string storageRoot() const { return m_rig->configDir() + "/storage"; }
    std::vector<std::string> recordFiles(const std::string& id) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(storageRoot() + "/" + id, error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<uint8_t> recordFile(const std::string& id, const std::string& file) const {
        std::ifstream in(storageRoot() + "/" + id + "/" + file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::unique_ptr<usbsim::Testbed> m_testbed;
    std::unique_ptr<modulesim::ModuleEngine> m_engine;
    std::unique_ptr<modulesim::UsbModule> m_usb;
    std::unique_ptr<statusClient> m_bus;
};

}  // namespace e2e
