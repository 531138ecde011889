// A HID report read that cannot have its buffer read nothing of the answer:
// all of it is still to come, whatever an earlier read's failure left owed.
// Played on the HID transport with the fingerprint key's report trains on
// the emulated bus, the memory running out at the read's one allocation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/hid/ReportTrain.h"
#include "sim/hidkey/FingerKey.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"
#include "support/FreedBlockProbe.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFingerKeyDevType = 10;
constexpr uint8_t kInEndpoint = 0x81;
// Long enough that the quiet an owed rest costs (the limit, capped at a
// second) ends far before the window a whole answer has (twice the limit).
constexpr uint64_t kCallerMs = 2000;
constexpr size_t kReportBytes = 64;

class HidReadWithoutMemory : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceIoEnumRecord record{};
        record.devType = kFingerKeyDevType;
        std::snprintf(record.path, sizeof record.path, "%s", m_reports.pathName().c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &m_handle), DeviceIoRet::OK);
    }
    void TearDown() override {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }

    _deviceContext context(uint32_t mode) const {
        _deviceContext ctx{};
        ctx.mode = mode;
        ctx.timeoutValid = 1;
        ctx.timeout = kCallerMs;
        return ctx;
    }
    // The one report of a four-byte APDU's train: a command of its own, as
    // the exchange starts one.
    uint32_t write(const Bytes& apdu) {
        Bytes report = hidsim::ReportTrain(hidsim::TrainFormat{}).cut(apdu).front();
        const _deviceContext ctx = context(kDevCtxModeWriteOnly);
        DeviceIo_StartCommand(m_handle);
        return DeviceIo_SendCmd_Ex(m_handle, &ctx, report.data(), static_cast<uint32_t>(report.size()), nullptr,
                                   nullptr);
    }
    uint32_t read(Bytes* report) {
        report->assign(kReportBytes, 0);
        uint32_t length = kReportBytes;
        const _deviceContext ctx = context(kDevCtxModeReadOnly);
        const uint32_t rc = DeviceIo_SendCmd_Ex(m_handle, &ctx, nullptr, 0, report->data(), &length);
        report->resize(rc == DeviceIoRet::OK ? length : 0);
        return rc;
    }

    usbsim::Testbed m_testbed;
    hidkeysim::FingerKey m_key{hidkeysim::KeyConfig{}};
    // On a bus of the case's own: nothing an earlier case left owed on its path.
    hidsim::HidReportDevice m_reports{m_testbed,
                                      usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, usbsim::FreshBus(), 2, 64),
                                      hidsim::TrainFormat{},
                                      [this](const Bytes& apdu) { return std::optional<Bytes>(m_key.handle(apdu)); }};
    DeviceIoHandle* m_handle = nullptr;
};

TEST_F(HidReadWithoutMemory, OwesTheWholeAnswer) {
    const Bytes kSerial = {0x80, 0x39, 0x00, 0x00};
    const Bytes kState = {0x80, 0x3A, 0x00, 0x00};
    Bytes report;
    // Each command's first report, on a connection in step.
    ASSERT_EQ(write(kSerial), DeviceIoRet::OK);
    ASSERT_EQ(read(&report), DeviceIoRet::OK);
    const Bytes serialReport = report;
    ASSERT_EQ(read(&report), DeviceIoRet::OK);  // the trailing report
    ASSERT_EQ(write(kState), DeviceIoRet::OK);
    ASSERT_EQ(read(&report), DeviceIoRet::OK);
    const Bytes stateReport = report;
    ASSERT_EQ(read(&report), DeviceIoRet::OK);
    ASSERT_NE(serialReport, stateReport);

    // A read the pipe refuses: the rest of an answer under way is owed.
    m_reports.device().QueueInStall(kInEndpoint);
    EXPECT_NE(read(&report), DeviceIoRet::OK);

    // A command whose answer comes 1.5 s late, and a read of it that cannot
    // have its buffer: past the quiet of a second that an owed rest would
    // cost the next command, and 2.5 s inside the window of 4 s that a
    // whole answer has, where a held-up device still sends it.
    m_reports.answerNextLate(1500ms);
    ASSERT_EQ(write(kSerial), DeviceIoRet::OK);
    freedprobe::failNthAllocation(1);
    const uint32_t rc = read(&report);
    freedprobe::failNthAllocation(0);
    ASSERT_TRUE(freedprobe::allocationFailed());
    ASSERT_EQ(rc, DeviceIoRet::HOST_MEMORY);

    // The next command waits for that whole answer and drops it: its read
    // finds its own.
    ASSERT_EQ(write(kState), DeviceIoRet::OK);
    ASSERT_EQ(read(&report), DeviceIoRet::OK);
    EXPECT_EQ(report, stateReport) << (report == serialReport ? "the late answer" : "another report");
}

}  // namespace
