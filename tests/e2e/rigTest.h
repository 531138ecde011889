// Fixture that gives each test a fresh rig, or skips with the reason why the
// rig cannot run here.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>
#include <string>

#include "COSFactory.h"
#include "CommonCore.h"
#include "serviceRig.h"
#include "sim/usb/UsbSimTestbed.h"

namespace e2e {

// A configuration for the USB modules that accepts the two module COS types.
constexpr const char* kUsbConfig =
    R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202, 194], "uart_baudrate": 57600,
        "uart_paths": [], "sn_binding": 0})";

// Whether the library can build the device core of every COS type named:
// tests of modules it cannot drive yet skip.
inline bool libraryDrives(std::initializer_list<_COSAPI_COSTYPE> cosTypes) {
    for (_COSAPI_COSTYPE cosType : cosTypes) {
        CommonCore* core = nullptr;
        if (COSFactory::getCommonCore(cosType, &core) != 0) return false;
        delete core;
    }
    return true;
}

class rigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << missing;
        m_rig = std::make_unique<serviceRig>();
        ASSERT_TRUE(m_rig->ok()) << m_rig->problem();
    }
    void TearDown() override { m_rig.reset(); }

    // Starts the daemon with `config` in place (null: no file).
    void start(const char* config, const std::vector<std::string>& wrapper = {}) {
        m_rig->writeConfig(config);
        ASSERT_TRUE(m_rig->startDaemon(wrapper)) << "the daemon did not take its name on the bus";
    }
    busClient& client() { return m_rig->client(); }

    // Runs the daemon under the preload of the test's emulated-device
    // testbed (made before), which shows it that testbed's devices.
    std::vector<std::string> preloadWrapper() {
        std::vector<std::string> wrapper = {"env"};
        for (std::string& variable : usbsim::ChildVariables()) wrapper.push_back(std::move(variable));
        return wrapper;
    }

    // The count of a successful getDeviceCount, or the failure's message.
    std::string deviceCount(busClient& caller) {
        callResult reply = caller.call("getDeviceCount");
        if (!reply.ok()) return reply.errorMessage.empty() ? reply.errorName : reply.errorMessage;
        gint32 count = -1;
        g_variant_get(reply.value, "(i)", &count);
        return std::to_string(count);
    }
    std::string deviceCount() { return deviceCount(client()); }

    // Asks until the answer is `wanted` and gives the last answer. The daemon
    // learns of a change (a device plugged, a client gone from the bus) on
    // its own threads, which a crowded machine may hold up far longer than a
    // few asks take: the limit is the daemon's, never a count of asks.
    static std::string askUntil(const std::string& wanted, const std::function<std::string()>& ask) {
        constexpr auto kChangeSeenLimit = std::chrono::seconds(20);
        const auto until = std::chrono::steady_clock::now() + kChangeSeenLimit;
        std::string answer = ask();
        while (answer != wanted && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = ask();
        }
        return answer;
    }

    // After a failure, the daemon's records written from `source` (its file
    // name): they tell which of its steps failed, and how.
    void printDaemonRecordsOf(const char* source) {
        if (!HasFailure() || !m_rig) return;
        for (const std::string& record : m_rig->log().records()) {
            if (record.find(source) != std::string::npos) std::fprintf(stderr, "daemon: %s\n", record.c_str());
        }
    }

    std::unique_ptr<serviceRig> m_rig;
};

}  // namespace e2e
