// The HID transport's path lock: two connections on one HID path that send
// whole report trains from two threads at once each get the answer to their
// own command, and the device never gets a command while the answer to the
// one before is still unread. Without the lock, one connection writes while
// the other waits for its answer, and its drop of waiting reports before the
// command, or its read, takes the other's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/hid/HidRig.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "sim/hid/ReportTrain.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using hidtest::Bytes;
using namespace std::chrono_literals;

// The HID fingerprint key row (device type 10, 0x7e4b:0x0901).
constexpr uint32_t kFPKeyDevType = 10;
constexpr size_t kReportBytes = 64;
constexpr uint8_t kChannel = 0xC0;
const Bytes kHeader{'T', 'R', 'V', 'X'};

// A device that takes each command as a train of reports and answers it with
// the command's bytes in reverse order, so that an answer names the whole
// command it belongs to. An OUT transfer of several reports reaches it report
// by report, as its endpoint receives the packets; the reports of an answer
// go back in one IN transfer, as the host gathers the full packets into the
// transfer that asked for them.
class ReversingTrainDevice {
public:
    ReversingTrainDevice(usbsim::Testbed& testbed, uint8_t bus)
        : m_device(testbed.AddDevice(usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, bus, 2, kReportBytes))),
          m_train(Format()) {
        m_device.SetOutHandler([this](usbsim::Device& device, uint8_t, const Bytes& data) {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t at = 0; at < data.size(); at += kReportBytes) {
                const auto end = data.begin() + static_cast<long>(std::min(data.size(), at + kReportBytes));
                const std::optional<Bytes> command = m_train.take(Bytes(data.begin() + static_cast<long>(at), end));
                if (!command) continue;
                if (device.Counters().inServed != m_answers) ++m_cutIn;
                ++m_answers;
                Bytes answer;
                for (const Bytes& report : m_train.cut(Bytes(command->rbegin(), command->rend()))) {
                    answer.insert(answer.end(), report.begin(), report.end());
                }
                device.QueueIn(usbsim::kHidInEndpoint, std::move(answer));
            }
            return usbsim::OutResult::Accept();
        });
    }
    ~ReversingTrainDevice() { m_device.SetOutHandler({}); }

    std::string pathName() const { return m_device.PathName(0); }
    // Commands that came while the answer to the one before was still
    // unread: under the lock, an exchange reads its answer before the next
    // one writes.
    int cutIn() const { return m_cutIn; }

private:
    static hidsim::TrainFormat Format() {
        hidsim::TrainFormat format;
        format.trailingReport = false;
        return format;
    }

    usbsim::Device& m_device;
    std::mutex m_mutex;
    hidsim::ReportTrain m_train;
    int m_answers = 0;
    std::atomic<int> m_cutIn{0};
};

// The host's side of a train: the first report carries the channel, the
// length and the data's start, each further one a sequence byte and more.
Bytes TrainOf(const Bytes& command) {
    Bytes train = hidtest::FirstReport(command);
    const size_t furtherBytes = kReportBytes - kHeader.size() - 1;
    uint8_t sequence = 0;
    for (size_t at = 57; at < command.size(); at += furtherBytes) {
        Bytes report = kHeader;
        report.push_back(sequence++);
        report.insert(report.end(), command.begin() + static_cast<long>(at),
                      command.begin() + static_cast<long>(std::min(command.size(), at + furtherBytes)));
        report.resize(kReportBytes, 0);
        train.insert(train.end(), report.begin(), report.end());
    }
    return train;
}

// The data of an answer train; empty when the reports are not one.
Bytes DataOf(const Bytes& train) {
    if (train.size() < kReportBytes || train.size() % kReportBytes != 0) return {};
    for (size_t at = 0; at < train.size(); at += kReportBytes) {
        if (!std::equal(kHeader.begin(), kHeader.end(), train.begin() + static_cast<long>(at))) return {};
    }
    if (train[4] != kChannel) return {};
    const size_t length = static_cast<size_t>(train[5]) << 8 | train[6];
    Bytes data(train.begin() + 7, train.begin() + kReportBytes);
    for (size_t at = kReportBytes; at < train.size(); at += kReportBytes) {
        data.insert(data.end(), train.begin() + static_cast<long>(at + 5),
                    train.begin() + static_cast<long>(at + kReportBytes));
    }
    if (length > data.size()) return {};
    data.resize(length);
    return data;
}

// Three reports each way: 57 bytes in the first, 59 in the second, the rest
// in the third.
constexpr size_t kCommandBytes = 150;
constexpr size_t kTrainBytes = 3 * kReportBytes;
// Enough exchanges begun while the other connection's was under way for the
// lock's absence to show (without it, the first few dozen show it); the run
// ends sooner at the first fault, and at kRunCap in any case.
constexpr int kOverlapsWanted = 200;
constexpr auto kRunCap = 10s;
// Each caller pauses up to this before an exchange.
constexpr unsigned kMaxPauseUs = 3000;
// Only a hang guard: an answer takes well under a millisecond.
constexpr uint64_t kExchangeLimitMs = 2000;

struct Race {
    const ReversingTrainDevice* device = nullptr;
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> exchanges{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string failure;

    void fail(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure.empty()) failure = what;
        stop = true;
    }
};

std::string Hex(const Bytes& bytes, size_t count) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < std::min(count, bytes.size()); ++i) {
        std::snprintf(part, sizeof part, "%02x ", bytes[i]);
        text += part;
    }
    return text;
}

// Exchanges commands tagged with the connection's tag and a counter, each
// answer checked against its own command.
void ExchangeUntilStopped(DeviceIoHandle* handle, uint8_t tag, Race* race,
                          std::chrono::steady_clock::time_point deadline) {
    std::mt19937 random(tag);
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeout = kExchangeLimitMs;
    for (uint32_t n = 0; !race->stop && race->overlaps < kOverlapsWanted &&
                         std::chrono::steady_clock::now() < deadline;
         ++n) {
        Bytes command(kCommandBytes);
        std::generate(command.begin(), command.end(), [&random] { return static_cast<uint8_t>(random()); });
        command[0] = tag;
        command[1] = static_cast<uint8_t>(n >> 8);
        command[2] = static_cast<uint8_t>(n);
        const Bytes train = TrainOf(command);
        Bytes reply(kTrainBytes);
        uint32_t replyLen = kTrainBytes;
        // Callers come at any moment: two connections that kept in step
        // would seldom meet inside each other's exchange.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % kMaxPauseUs));
        const bool overlapping = race->inFlight.fetch_add(1) > 0;
        const uint32_t rc = DeviceIo_SendCmd_Ex(handle, &ctx, train.data(), static_cast<uint32_t>(train.size()),
                                                reply.data(), &replyLen);
        race->inFlight.fetch_sub(1);
        ++race->exchanges;
        if (overlapping) ++race->overlaps;
        reply.resize(std::min<size_t>(replyLen, reply.size()));
        const Bytes expected(command.rbegin(), command.rend());
        if (rc != DeviceIoRet::OK || DataOf(reply) != expected) {
            std::ostringstream what;
            what << "connection " << Hex({tag}, 1) << "command " << n << ": code " << rc << ", answer "
                 << Hex(DataOf(reply), 8) << "... where " << Hex(expected, 8) << "... belongs";
            race->fail(what.str());
        } else if (race->device->cutIn() != 0) {
            race->fail("a command came while the answer to the one before was still unread");
        }
    }
}

TEST(HidPathLock, TwoConnectionsOnOnePathEachGetTheAnswerToTheirOwnTrain) {
    usbsim::Testbed testbed;
    ASSERT_TRUE(testbed.InMockEnvironment());
    ReversingTrainDevice device(testbed, usbsim::FreshBus());
    DeviceIoEnumRecord record{};
    record.devType = kFPKeyDevType;
    std::snprintf(record.path, sizeof record.path, "%s", device.pathName().c_str());
    DeviceIoHandle* first = nullptr;
    DeviceIoHandle* second = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &first), DeviceIoRet::OK);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &second), DeviceIoRet::OK);

    Race race;
    race.device = &device;
    const auto deadline = std::chrono::steady_clock::now() + kRunCap;
    std::thread a(ExchangeUntilStopped, first, 0xA1, &race, deadline);
    std::thread b(ExchangeUntilStopped, second, 0xB2, &race, deadline);
    a.join();
    b.join();
    EXPECT_EQ(DeviceIo_DisConnect_Ex(first, nullptr), DeviceIoRet::OK);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(second, nullptr), DeviceIoRet::OK);

    ASSERT_TRUE(race.failure.empty()) << race.failure << " (after " << race.exchanges << " exchanges, "
                                      << race.overlaps << " of them begun while the other was under way)";
    if (race.overlaps < kOverlapsWanted) {
        GTEST_SKIP() << "only " << race.overlaps << " of " << race.exchanges
                     << " exchanges began while the other connection's was under way (" << kOverlapsWanted
                     << " wanted): too few to judge";
    }
}

}  // namespace
