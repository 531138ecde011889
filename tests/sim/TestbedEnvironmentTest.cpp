// Testbeds of every kit made and dropped while another thread reads the
// environment, as a testbed's own worker thread and libusb's threads do: no
// testbed may add a name to the environment, since glibc then may move its
// array and free the old one under the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <linux/usbdevice_fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/scsi/ScriptedTarget.h"
#include "sim/scsi/ScsiTestbed.h"
#include "sim/start/KitStart.h"
#include "sim/tty/TtyTestbed.h"
#include "sim/usb/UsbSimTestbed.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

// Walks the environment over and over, as getenv does, and keeps each array
// it met.
class EnvironmentReader {
public:
    EnvironmentReader() : m_thread([this] { Run(); }) {}
    ~EnvironmentReader() {
        m_stop = true;
        m_thread.join();
    }

    uint64_t Walks() const { return m_walks.load(); }
    std::set<char**> Arrays() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrays;
    }

private:
    void Run() {
        const char* const absent = "M7081_NO_SUCH_VARIABLE=";
        const size_t length = std::strlen(absent);
        while (!m_stop) {
            char** const array = environ;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_arrays.insert(array);
            }
            size_t matched = 0;
            for (char** entry = array; entry != nullptr && *entry != nullptr; ++entry) {
                if (std::strncmp(*entry, absent, length) == 0) ++matched;
            }
            m_found += matched;
            ++m_walks;
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_walks{0};
    std::atomic<uint64_t> m_found{0};  // keeps the walks from being left out
    mutable std::mutex m_mutex;
    std::set<char**> m_arrays;
    std::thread m_thread;
};

// One request to a node, answered by the testbed's worker thread: true
// when it succeeded.
bool Request(const std::string& node, unsigned long request, void* argument) {
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool answered = ioctl(fd, request, argument) == 0;
    close(fd);
    return answered;
}

// Each kit's testbed with one device, which answers one request before the
// testbed goes: umockdev loses the stop of a worker thread that has not yet
// begun to wait for requests, and that thread would then wait for good.
const std::vector<std::pair<const char*, std::function<bool()>>> kKits = {
    {"USB",
     [] {
         usbsim::Testbed testbed;
         usbsim::Device& device = testbed.AddDevice(usbsim::DeviceDescription::VendorBulk(0x7e4b, 0x1055, 1, 2));
         uint32_t capabilities = 0;
         return Request(device.DevNode(), USBDEVFS_GET_CAPABILITIES, &capabilities);
     }},
    {"tty",
     [] {
         simtty::TtyTestbed testbed;
         serial_struct info{};
         return testbed.addOnboardPort("ttyS0", PORT_16550A) && Request("/dev/ttyS0", TIOCGSERIAL, &info) &&
                info.type == PORT_16550A;
     }},
    {"SCSI",
     [] {
         scsisim::ScriptedTarget target;
         scsisim::ScsiTestbed testbed;
         scsisim::ScsiDeviceDescription disk;
         disk.genericName = "sg0";
         testbed.AddDevice(disk, &target);
         sg_io_hdr_t request = scsisim::TestUnitReadyRequest();
         return Request("/dev/sg0", SG_IO, &request) && request.status == 0;
     }},
};

// Enough testbeds met by reads in between to have caught an added name, and
// how long the row tries to meet them on a crowded machine.
constexpr int kOverlapsWanted = 12;
constexpr auto kTryLimit = 60s;

TEST(TestbedEnvironment, TestbedsComeAndGoWithoutMovingTheEnvironmentUnderAReader) {
    ASSERT_TRUE(simstart::PreloadActive());
    ASSERT_EQ(simstart::TemporaryFolderProblem(), "");
    EnvironmentReader reader;
    while (reader.Walks() == 0) std::this_thread::yield();
    char** const before = environ;

    int made = 0;
    int overlapped = 0;
    int unnamed = 0;  // testbeds made while the variable was not there
    const auto deadline = std::chrono::steady_clock::now() + kTryLimit;
    while (overlapped < kOverlapsWanted && std::chrono::steady_clock::now() < deadline) {
        for (const auto& [kit, makeAndDrop] : kKits) {
            // umockdev sets the variable only after the testbed's worker has
            // started: that is a replacement in place only if it is there.
            if (std::getenv(simstart::kTestbedVariable) == nullptr) ++unnamed;
            const uint64_t walksBefore = reader.Walks();
            ASSERT_TRUE(makeAndDrop()) << "the " << kit << " testbed number " << made + 1 << " did not answer";
            ++made;
            if (reader.Walks() > walksBefore) ++overlapped;
        }
    }
    if (overlapped < kOverlapsWanted) {
        GTEST_SKIP() << "the reader walked the environment during only " << overlapped << " of " << made
                     << " testbeds in " << std::chrono::duration_cast<std::chrono::seconds>(kTryLimit).count()
                     << " s";
    }
    EXPECT_EQ(unnamed, 0) << "of " << made << " testbeds, " << unnamed << " were made with no "
                          << simstart::kTestbedVariable << " in the environment";
    EXPECT_EQ(environ, before) << "the environment's array moved while " << made << " testbeds came and went";
    EXPECT_EQ(reader.Arrays().size(), 1u) << "the reader met " << reader.Arrays().size() << " arrays";
    EXPECT_NE(std::getenv(simstart::kTestbedVariable), nullptr);
}

}  // namespace
