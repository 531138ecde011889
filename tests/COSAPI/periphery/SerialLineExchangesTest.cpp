// The three serial exchanges on their own, over the real serial transport on
// an emulated port whose device side the test writes by hand: where each
// read stops and what it leaves on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialRAQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_RAQBinCmd.h"
#include "COSAPI/periphery/SerialRig.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"
#include "support/JoinOnExit.h"
#include "support/SyslogCapture.h"

namespace {

using periphery::Bytes;
using periphery::Hex;
using periphery::Text;

constexpr uint32_t kSerialDevType = 20;

// One write of the device: when it began and when it had ended.
struct Written {
    std::chrono::steady_clock::time_point from;
    std::chrono::steady_clock::time_point to;
};

// The longest the device can have left the line still between two of its
// writes, counted only inside [start, end]: from the start of one write to
// the end of the next, so that a device held up inside a write counts too.
std::chrono::steady_clock::duration LongestStillness(const std::vector<Written>& writes,
                                                     std::chrono::steady_clock::time_point start,
                                                     std::chrono::steady_clock::time_point end) {
    std::chrono::steady_clock::duration longest{};
    for (size_t i = 1; i < writes.size(); ++i) {
        const auto from = std::max(writes[i - 1].from, start);
        const auto to = std::min(writes[i].to, end);
        if (to > from) longest = std::max(longest, to - from);
    }
    return longest;
}

class SerialLineExchanges : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        port_ = testbed_.addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(port_, nullptr);
        settings_.serialSettings = {57600, 0, 3, 0, 0};
        settings_.timeoutValid = 1;
        settings_.timeout = 300;
        DeviceIoEnumRecord record{};
        record.devType = kSerialDevType;
        std::strcpy(record.path, port_->devNode().c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, &settings_, &handle_), 0u);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(handle_, nullptr), 0u);
        }
    }

    // What is left on the line, read through the transport.
    Bytes leftOnLine(size_t count) {
        _deviceContext ctx{};
        ctx.mode = kDevCtxModeReadOnly;
        ctx.timeoutValid = 1;
        ctx.timeout = 300;
        Bytes out(count);
        uint32_t length = static_cast<uint32_t>(count);
        if (DeviceIo_SendCmd_Ex(handle_, &ctx, nullptr, 0, out.data(), &length) != 0) return {};
        out.resize(length);
        return out;
    }

    // A fresh connection, which drops what is left on the line.
    void reconnect() {
        ASSERT_EQ(DeviceIo_DisConnect_Ex(handle_, nullptr), 0u);
        handle_ = nullptr;
        DeviceIoEnumRecord record{};
        record.devType = kSerialDevType;
        std::strcpy(record.path, port_->devNode().c_str());
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, &settings_, &handle_), 0u);
    }

    simtty::TtyTestbed testbed_;
    simtty::TtyPort* port_ = nullptr;
    _cosDeviceContext settings_{};
    DeviceIoHandle* handle_ = nullptr;
};

// A reply must open with the sync bytes EF 01: anything else is refused
// after the first read of two bytes, and nothing more is read.
TEST_F(SerialLineExchanges, LockReplyWithoutItsSyncBytesIsRefusedAtOnce) {
    const Bytes acknowledge = Hex("EF 01 FF FF FF FF 07 00 03 00 00 0A");
    const Bytes cases[] = {
        Hex("00 EF 01 FF FF FF FF 07 00 03 00 00 0A"),  // a byte before the package
        Hex("EF EF 01 FF FF FF FF"),                    // a repeated first sync byte
        Hex("EF 02 FF FF FF FF 07"),                    // a wrong second one
    };
    BaseAPIEx_SerialLockFPModule exchange;
    for (const Bytes& line : cases) {
        CmdSet_LockModule reply;
        ASSERT_TRUE(port_->writeToHost(line));
        EXPECT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), RECEIVE_DATA_INVALID)
            << periphery::ToHex(line);
        EXPECT_EQ(leftOnLine(line.size() - 2), Bytes(line.begin() + 2, line.end())) << periphery::ToHex(line);
    }
    // The package itself is taken.
    CmdSet_LockModule reply;
    ASSERT_TRUE(port_->writeToHost(acknowledge));
    ASSERT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), OK);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACKNOWLEDGE);
    EXPECT_EQ(reply.m_code, 0);
    // A line that falls silent inside the sync bytes runs into the time-out.
    ASSERT_TRUE(port_->writeToHost(Hex("EF")));
    EXPECT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), DEV_TIMEOUT);
}

// The trace names each transport call's result by the transport's own code.
TEST_F(SerialLineExchanges, LockTraceNamesTheTransportCode) {
    if (const std::string why = m7081test::SyslogCaptureUnavailable(); !why.empty()) GTEST_SKIP() << why;
    BaseAPIEx_SerialLockFPModule exchange;
    CmdSet_LockModule request;
    const uint8_t address[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, address, 0x1A, nullptr, 0), OK);
    CmdSet_LockModule reply;
    std::vector<m7081test::SyslogRecord> records;
    uint32_t rc = OK;
    g_COSAPI_LibConfigure = 1;
    const ::testing::AssertionResult captured = m7081test::CaptureSyslog(
        [&] { rc = exchange.sendCommand(handle_, &settings_, nullptr, nullptr, nullptr, &request, &reply); },
        &records);
    g_COSAPI_LibConfigure = 0;
    ASSERT_TRUE(captured);
    // Nobody answers.
    EXPECT_EQ(rc, DEV_TIMEOUT);
    std::string text;
    for (const m7081test::SyslogRecord& line : records) text += line.raw + "\n";
    EXPECT_NE(text.find("DeviceIo_SendCmd_Ex return OK"), std::string::npos) << text;
    EXPECT_NE(text.find("DeviceIo_SendCmd_Ex return TIMEOUT"), std::string::npos) << text;
    EXPECT_EQ(text.find("DEV_TIMEOUT"), std::string::npos) << text;
}

TEST_F(SerialLineExchanges, TextLineReadStopsAtItsLineFeed) {
    BaseAPIEx_SerialRAQ exchange;
    CmdSet_RAQBinCmd reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_TRUE(port_->writeToHost(Text("U12349000\nU6A82\n")));
    ASSERT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), OK);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Hex("12 34"));
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), OK);
    EXPECT_EQ(reply.m_sw, 0x6A82);
    EXPECT_EQ(reply.m_inDataLen, 0u);
}

TEST_F(SerialLineExchanges, TextLineWithoutLineFeedEndsAtTheBuffer) {
    BaseAPIEx_SerialRAQ exchange;
    CmdSet_RAQBinCmd reply;
    ASSERT_EQ(reply.resetInData(), OK);
    // Each byte of the line has the caller's time-out: one long enough for
    // a byte on a busy machine.
    settings_.timeout = 60000;
    std::thread device([this] { port_->writeToHost(Bytes(kCmdFrameBufferSize, '0')); });
    EXPECT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), RECEIVE_DATA_INVALID);
    device.join();
}

TEST_F(SerialLineExchanges, PlainReadTakesExactlyItsRoomThroughAPause) {
    BaseAPIEx_SerialSimple exchange;
    CmdSet_BinStream reply;
    ASSERT_EQ(reply.resetInData(), OK);
    reply.m_inDataLen = 10;
    // The exact read has the caller's time-out: room for the pause and a
    // busy machine.
    settings_.timeout = 1000;
    // Five bytes, a pause longer than a byte's time many times over, five more.
    std::thread device([this] {
        port_->writeToHost(Hex("01 02 03 04 05"));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        port_->writeToHost(Hex("06 07 08 09 0A 0B"));
    });
    const m7081test::JoinOnExit joined(device);
    ASSERT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Hex("01 02 03 04 05 06 07 08 09 0A"));
    device.join();
    // A read stops at its room; what follows stays on the line.
    EXPECT_EQ(leftOnLine(1), Hex("0B"));
    // Fewer bytes than the room: the time-out, and nothing delivered.
    ASSERT_TRUE(port_->writeToHost(Hex("01 02 03")));
    ASSERT_EQ(reply.resetInData(), OK);
    reply.m_inDataLen = 4;
    EXPECT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), DEV_TIMEOUT);
    // A room beyond the reply buffer is refused before anything is read.
    reply.m_inDataLen = kCmdFrameBufferSize + 1;
    EXPECT_EQ(exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply), BUFFER_TOO_SMALL);
}

// The room resetInData leaves is open: the answer ends at a quiet moment
// after its first byte, and what comes after that stays on the line.
TEST_F(SerialLineExchanges, PlainOpenRoomEndsAtAQuietLine) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    // A try whose device was held up between its two parts for half the
    // library's quiet gap or more (a crowded machine) is not judged: the
    // answer may rightly end there. A device pausing 20 ms is never held
    // up that long on every try.
    constexpr auto kHeldUp = milliseconds(50);
    constexpr int kTries = 5;
    BaseAPIEx_SerialSimple exchange;
    settings_.timeout = 3000;
    int excused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        CmdSet_BinStream reply;
        ASSERT_EQ(reply.resetInData(), OK);
        Clock::duration pause{};
        std::thread device([this, &pause] {
            port_->writeToHost(Hex("01 02"));
            const Clock::time_point firstPart = Clock::now();
            std::this_thread::sleep_for(milliseconds(20));
            pause = Clock::now() - firstPart;
            port_->writeToHost(Hex("03 04"));
            std::this_thread::sleep_for(milliseconds(1200));
            port_->writeToHost(Hex("05"));
        });
        const uint32_t rc = exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply);
        device.join();
        ASSERT_EQ(rc, OK);
        const Bytes got(reply.m_inData, reply.m_inData + reply.m_inDataLen);
        if (got == Hex("01 02") && pause >= kHeldUp) {
            ++excused;
            ASSERT_EQ(leftOnLine(3), Hex("03 04 05"));
            continue;
        }
        EXPECT_EQ(got, Hex("01 02 03 04"))
            << "the device paused " << std::chrono::duration_cast<milliseconds>(pause).count() << " ms";
        EXPECT_EQ(leftOnLine(1), Hex("05"));
        return;
    }
    FAIL() << "the device was held up between its two parts in all " << excused << " tries";
}

// However the bytes of an open-ended answer come, its reads end within the
// caller's time-out: an answer that has not ended by then is a time-out,
// not the bytes that came so far.
TEST_F(SerialLineExchanges, PlainOpenRoomIsReadWithinTheCallersTimeOut) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    // The device sends a byte every 30 ms, far below the library's quiet
    // gap. A try in whose call the device was held up between two bytes for
    // half that gap or more (a crowded machine) is not judged when it ends
    // with an answer: the quiet may rightly have ended it there. A device
    // is never held up that long in every one of a few tries.
    constexpr auto kHeldUp = milliseconds(BaseAPIEx_SerialSimple::kQuietGapMs / 2);
    constexpr int kTries = 5;
    BaseAPIEx_SerialSimple exchange;
    int excused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        CmdSet_BinStream reply;
        ASSERT_EQ(reply.resetInData(), OK);
        std::atomic<bool> stop{false};
        // When each byte's write began and ended; the last entry is the
        // device's end.
        std::vector<Written> written;
        std::thread device([this, &stop, &written] {
            for (int i = 0; i < 100 && !stop; ++i) {
                const Clock::time_point from = Clock::now();
                port_->writeToHost({static_cast<uint8_t>(i)});
                written.push_back({from, Clock::now()});
                std::this_thread::sleep_for(milliseconds(30));
            }
            const Clock::time_point end = Clock::now();
            written.push_back({end, end});
        });
        const auto start = Clock::now();
        const uint32_t rc = exchange.sendInput(handle_, &settings_, nullptr, nullptr, nullptr, &reply);
        const auto returned = Clock::now();
        stop = true;
        device.join();
        const auto still = LongestStillness(written, start, returned);
        if (rc == OK && still >= kHeldUp) {
            ++excused;
            // A fresh connection drops what the device left on the line.
            reconnect();
            continue;
        }
        EXPECT_EQ(rc, DEV_TIMEOUT) << "the device stood still " << std::chrono::duration_cast<milliseconds>(still).count()
                                   << " ms at most between two bytes while the read ran";
        // The device sends for three seconds; the caller's limit is 300 ms.
        EXPECT_LT(returned - start, milliseconds(1500));
        return;
    }
    FAIL() << "the device was held up between two bytes in all " << excused << " tries";
}

}  // namespace
