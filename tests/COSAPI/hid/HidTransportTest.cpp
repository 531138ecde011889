// The HID transport and the report-train exchange together, on an emulated
// HID interface: the exact reports of the literal examples, the channel
// filter, the per-report and default time-outs and the trailing read, and
// what stalls, silence, partial transfers and unplugging mid-exchange leave
// behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "COSAPI/hid/HidRig.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/ProtocalParam_HIDSKFKey.h"
#include "Protocols/ProtocalParam_RW817.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/usb/FreshBus.h"

namespace {

using hidtest::Bytes;
using namespace std::chrono_literals;

// The HID fingerprint key row (device type 10, 0x7e4b:0x0901).
constexpr uint32_t kFPKeyDevType = 10;

// Builds the 64-byte report a test expects or queues: the four header bytes, the given bytes, then
// zeros. Input over 60 bytes would be cut by the resize, so callers pass one report's worth,
// starting at the channel or sequence byte.
Bytes Trvx(const Bytes& afterHeader) {
    Bytes report{'T', 'R', 'V', 'X'};
    report.insert(report.end(), afterHeader.begin(), afterHeader.end());
    report.resize(64, 0);
    return report;
}

// Gives each test its own emulated device, connection and exchange object, so transfer counters
// and queued failures do not carry over between tests. The device echoes a command and appends 90
// 00, which lets a test derive the expected reply from what it sent.
class HidTransport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        device = std::make_unique<hidsim::HidReportDevice>(
            testbed, usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, usbsim::FreshBus(), 2, 64), hidsim::TrainFormat{},
            [this](const Bytes& command) -> std::optional<Bytes> {
                // No value means no answer: the exchange is left waiting on its read, which the
                // time-out and unplug tests rely on.
                if (silent) return std::nullopt;
                Bytes answer = command;
                answer.push_back(0x90);
                answer.push_back(0x00);
                return answer;
            });
        DeviceIoEnumRecord record{};
        record.devType = kFPKeyDevType;
        std::snprintf(record.path, sizeof record.path, "%s", device->pathName().c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
        const std::string name = device->pathName();
        ASSERT_EQ(exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name.c_str()), 512), OK);
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion, hence the null check.
    // The disconnect must also return OK after a test that unplugged the device.
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
        }
    }

    // Raw bytes out, the echoed reply (without the status word) back.
    uint32_t Send(const Bytes& command, Bytes* reply = nullptr, uint64_t reportTimeoutMs = 0,
                  const _cosDeviceContext* settings = nullptr) {
        ProtocalParam_HIDKey param;
        // Zero sets no limit here; with a zeroed context as well, the transport's default of 10 s
        // applies.
        param.m_timeout = reportTimeoutMs;
        return SendWith(param, command, reply, settings);
    }
    // The train settings come by reference so that a test can pass a derived type such as
    // ProtocalParam_RW817 without slicing it.
    uint32_t SendWith(ProtocalParam_HIDKey& param, const Bytes& command, Bytes* reply = nullptr,
                      const _cosDeviceContext* settings = nullptr) {
        CmdSet_BinStream request;
        request.compose(command.data(), command.size());
        CmdSet_BinStream answer;
        answer.resetInData();
        const uint32_t rc = exchange.sendCommand(handle, settings, nullptr, nullptr, &param, &request, &answer);
        // The reply keeps the status word, so {0x07} comes back as 07 90 00. On failure the
        // caller's buffer stays untouched; on success its old content is replaced, so one buffer
        // can serve several commands.
        if (rc == OK && reply != nullptr) reply->assign(answer.m_inData, answer.m_inData + answer.m_inDataLen);
        return rc;
    }
    // Two locks are named after the device path, and a failed exchange must release both. A lock
    // still held after 3 s aborts the whole test process inside LockIsFree instead of returning
    // false here.
    bool LocksFree() const {
        return hidtest::LockIsFree("Hid_Lock_" + device->pathName()) &&
               hidtest::LockIsFree("COSAPI_Lock_" + device->pathName());
    }

    // Declared before the device, which is built on it, so that it is destroyed after the device.
    usbsim::Testbed testbed;
    std::unique_ptr<hidsim::HidReportDevice> device;
    std::atomic<bool> silent{false};
    DeviceIoHandle* handle = nullptr;
    BaseAPIEx_HIDKey exchange;
};

TEST_F(HidTransport, AFourByteApduIsOneReportAndItsAnswerTwoReads) {
    CmdSet_UKey request;
    ASSERT_EQ(request.compose(0x80, 0x30, 0x00, 0x00), OK);
    CmdSet_UKey reply;
    reply.resetInData();
    ProtocalParam_HIDKey param;
    ASSERT_EQ(exchange.sendCommand(handle, nullptr, nullptr, nullptr, &param, &request, &reply), OK);
    const auto out = device->device().OutTransfers();
    ASSERT_EQ(out.size(), 1u);
    // Channel byte C0, the length 4 in two bytes with the high one first, then the APDU itself.
    EXPECT_EQ(out[0].data, Trvx({0xC0, 0x00, 0x04, 0x80, 0x30, 0x00, 0x00}));
    EXPECT_EQ(reply.m_sw, 0x9000);
    // The answer's report and the trailing report.
    EXPECT_EQ(device->device().Counters().inServed, 2);
}

TEST_F(HidTransport, TrainsOfSeveralReportsBothWays) {
    // One byte more than a first report holds: 64 less the 7 bytes of header, channel and length
    // leaves 57.
    Bytes command(58);
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i + 1);
    Bytes reply;
    ASSERT_EQ(Send(command, &reply), OK);
    const auto out = device->device().OutTransfers();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data, hidtest::FirstReport(command));
    // A further report has no channel or length, just the sequence byte, 00 for the first of them.
    // The 58 after it is the value of the last command byte, since the bytes count up from 1.
    EXPECT_EQ(out[1].data, Trvx({0x00, 58}));
    // 60 reply bytes: 57 in the first report, 3 in the second, then the trailing one.
    Bytes echoed = command;
    echoed.push_back(0x90);
    echoed.push_back(0x00);
    EXPECT_EQ(reply, echoed);
    EXPECT_EQ(device->device().Counters().inServed, 3);
}

// The sequence bytes of a reply are not checked: a device that numbers the
// further reports of its answer its own way is read whole.
TEST_F(HidTransport, ATrainNumberedAnotherWayIsReadWhole) {
    struct Numbering {
        const char* name;
        uint8_t first;
        uint8_t step;
    };
    // With two further reports, the last row numbers them FF and 00, and AllZero repeats 00.
    const Numbering numberings[] = {
        {"FromFive", 5, 1}, {"FromOne", 1, 1}, {"AllZero", 0, 0}, {"WrappingFromFF", 0xFF, 1}};
    // 152 reply bytes: the first report and two further ones.
    Bytes command(150);
    // Nonzero, distinct values make a lost, repeated or swapped part of the train visible, and
    // keep data apart from the zero padding. The reply splits as 57 + 59 + 36 = 152 bytes.
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i + 1);
    Bytes echoed = command;
    echoed.push_back(0x90);
    echoed.push_back(0x00);
    for (const Numbering& n : numberings) {
        device->answerNextWithSequenceFrom(n.first, n.step);
        Bytes reply;
        // EXPECT rather than ASSERT, so that one failing numbering does not hide the results of
        // the others.
        EXPECT_EQ(Send(command, &reply), OK) << n.name;
        EXPECT_EQ(reply, echoed) << n.name;
    }
    // Nothing is left behind for the next command.
    Bytes reply;
    ASSERT_EQ(Send({0x07}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x07, 0x90, 0x00}));
}

TEST_F(HidTransport, ReportsOfAnotherChannelAreSkippedAndTheTrailingReadCanBeOff) {
    // A complete one-byte report on channel D0, placed ahead of the real answer. Taken as the
    // answer, it would give 55 instead of the echo.
    device->queueBeforeAnswer(Trvx({0xD0, 0x00, 0x01, 0x55}));
    Bytes reply;
    ASSERT_EQ(Send({0x01}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x01, 0x90, 0x00}));
    // The skipped report, the answer and the trailing report.
    EXPECT_EQ(device->device().Counters().inServed, 3);

    ProtocalParam_RW817 noTrailing;
    ASSERT_EQ(SendWith(noTrailing, {0x02}, &reply), OK);
    // The counter runs on from 3: this command adds its answer's single report and no trailing
    // read.
    EXPECT_EQ(device->device().Counters().inServed, 4);
}

TEST_F(HidTransport, SilenceEndsAtThePerReportTimeOut) {
    silent = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send({0x01}, nullptr, 150), DEV_TIMEOUT);
    // Well below the transport's own 10 s default.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(LocksFree());
    silent = false;
    // The timed-out command must not spoil the connection: the next one works without a reconnect.
    EXPECT_EQ(Send({0x02}), OK);
}

TEST_F(HidTransport, SilenceWithoutAnyTimeOutEndsAtTheDefault) {
    silent = true;
    // Neither the context nor the report train sets a time-out.
    const _cosDeviceContext settings{};
    const auto start = std::chrono::steady_clock::now();
    // Runs on a thread of its own so that the test can put a limit on an exchange that might not
    // return.
    auto sent = std::async(std::launch::async, [&] { return Send({0x01}, nullptr, 0, &settings); });
    if (sent.wait_for(60s) != std::future_status::ready) {
        // "No limit": the exchange would hold the device for ever.
        ADD_FAILURE() << "a silent device held the exchange";
        // Returning is no way out: the future from std::async waits for its thread when destroyed,
        // so the test would hang with the exchange.
        std::abort();
    }
    EXPECT_EQ(sent.get(), DEV_TIMEOUT);
    // The lower bound shows that the default ended the wait, not an earlier error.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(LocksFree());
    silent = false;
    EXPECT_EQ(Send({0x02}), OK);
}

TEST_F(HidTransport, AFailedFirstWriteIsSentAgainAfterAClaim) {
    device->failNextReport(usbsim::OutResult::Fail(EPROTO));
    // Connecting may already have claimed the interface, so the test compares against a baseline.
    const int claimsBefore = device->device().Counters().claims;
    Bytes reply;
    ASSERT_EQ(Send({0x07}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x07, 0x90, 0x00}));
    // The failed transfer is recorded too: one failure and one resend.
    EXPECT_EQ(device->device().OutTransfers().size(), 2u);
    EXPECT_EQ(device->device().Counters().claims, claimsBefore + 1);
}

TEST_F(HidTransport, APartlySentReportIsNotSentWholeAgain) {
    // 20 bytes go, then the rest of the report fails: resending the whole
    // report would hand the device those 20 bytes twice.
    device->failNextReport(usbsim::OutResult::Partial(20));
    // The two outcomes are used in order, by the first transfer and by the one that carries on
    // after its 20 bytes.
    device->failNextReport(usbsim::OutResult::Fail(EPROTO));
    EXPECT_NE(Send({0x07}), OK);
    const auto out = device->device().OutTransfers();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].accepted, 20u);
    // 64 - 20 = 44: the second transfer held just the rest. Its failure ends the command, as no
    // third transfer follows.
    EXPECT_EQ(out[1].data.size(), 44u);
    EXPECT_TRUE(LocksFree());
}

TEST_F(HidTransport, AStallGivesItsCodeAndLeavesNoLockHeld) {
    device->failNextReport(usbsim::OutResult::Stall());
    EXPECT_NE(Send({0x01}), OK);
    // Unlike the EPROTO failure above, a stall is not followed by a resend.
    EXPECT_EQ(device->device().OutTransfers().size(), 1u);
    EXPECT_TRUE(LocksFree());
    EXPECT_EQ(Send({0x02}), OK);
}

TEST_F(HidTransport, UnpluggingMidExchangeEndsItWithoutHoldingALock) {
    silent = true;
    std::thread unplug([this] {
        // Waits until the exchange has a read pending on the IN endpoint, so the unplug falls
        // after the command was written and not before it.
        device->device().WaitForWaitingIn(usbsim::kHidInEndpoint, 1, 5s);
        device->unplug();
    });
    // An ASSERT here could leave the test before the join, and destroying a joinable std::thread
    // ends the process.
    EXPECT_NE(Send({0x01}), OK);
    unplug.join();
    EXPECT_TRUE(LocksFree());
    // The handle is still open but its device is gone, so a further command has to fail rather
    // than hang.
    EXPECT_NE(Send({0x02}), OK);
}

TEST_F(HidTransport, ConnectRefusesAHidInterfaceWithoutItsOutEndpoint) {
    auto desc = usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, 1, 3, 64);
    // Removes the first endpoint in the description, the OUT one, so the interface can be read but
    // not written.
    desc.interfaces[0].altSettings[0].endpoints.erase(desc.interfaces[0].altSettings[0].endpoints.begin());
    auto& inOnly = testbed.AddDevice(desc);
    DeviceIoEnumRecord record{};
    record.devType = kFPKeyDevType;
    std::snprintf(record.path, sizeof record.path, "%s", inOnly.PathName(0).c_str());
    DeviceIoHandle* other = nullptr;
    // The refusal has to come at connect time and leave the handle null, so there is nothing for
    // this test to disconnect.
    EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &other), DeviceIoRet::UNKOWN);
    EXPECT_EQ(other, nullptr);
}

}  // namespace
