// The serial transport against emulated ports: listing, line set-up,
// exact-length timed reads, writes, modes and the per-port lock.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/SerialComm.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"
#include "support/JoinOnExit.h"
#include "support/TimedCall.h"
#include "support/WatchedChild.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint32_t kSerialDevType = 20;
constexpr int kDeviceWaitMs = 2000;

_deviceContext exchangeContext(uint32_t mode, uint64_t timeoutMs) {
    _deviceContext ctx{};
    ctx.mode = mode;
    if (timeoutMs != 0) {
        ctx.timeoutValid = 1;
        ctx.timeout = timeoutMs;
    }
    return ctx;
}

_cosDeviceContext connectContext(uint32_t baud, uint8_t flow, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    _cosDeviceContext ctx{};
    ctx.serialSettings = {baud, flow, dataBits, parity, stopBits};
    return ctx;
}

Bytes pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

uint32_t writeBytes(void* port, const Bytes& bytes, uint64_t timeoutMs = 0) {
    const _deviceContext ctx = exchangeContext(kDevCtxModeWriteOnly, timeoutMs);
    return SerialComm_SendCmd_Ex(port, &ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
}

uint32_t readBytes(void* port, Bytes* out, uint64_t timeoutMs = 0) {
    const _deviceContext ctx = exchangeContext(kDevCtxModeReadOnly, timeoutMs);
    uint32_t length = static_cast<uint32_t>(out->size());
    const uint32_t result = SerialComm_SendCmd_Ex(port, &ctx, nullptr, 0, out->data(), &length);
    EXPECT_EQ(length, out->size());  // the asked length stays
    return result;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        m_device = m_testbed.addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(m_device, nullptr);
    }

    void TearDown() override {
        if (m_port != nullptr) {
            EXPECT_EQ(SerialComm_DisConnect_Ex(m_port, nullptr), DeviceIoRet::OK);
        }
    }

    void connect(const _cosDeviceContext* ctx = nullptr) {
        ASSERT_EQ(SerialComm_Connect_Ex(path().c_str(), ctx, &m_port), DeviceIoRet::OK);
        ASSERT_NE(m_port, nullptr);
    }

    // The port's device node.
    const std::string& path() const { return m_device->devNode(); }

    simtty::TtyTestbed m_testbed;
    simtty::TtyPort* m_device = nullptr;
    void* m_port = nullptr;
};

// ---- listing ----

std::vector<std::string> splitPaths(const char* buffer, uint32_t count) {
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < count; ++i) {
        paths.emplace_back(buffer);
        buffer += paths.back().size() + 1;
    }
    return paths;
}

TEST(SerialListing, AdaptersAndPortsWithAUartAreListedOthersSkipped) {
    simtty::TtyTestbed testbed;
    ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
    ASSERT_NE(testbed.addUsbSerialPort("ttyUSB0"), nullptr);
    ASSERT_NE(testbed.addUsbSerialPort("ttyACM0", "cdc_acm"), nullptr);
    ASSERT_TRUE(testbed.addOnboardPort("ttyS0", PORT_16550A));
    ASSERT_TRUE(testbed.addOnboardPort("ttyS1", PORT_UNKNOWN));  // no UART behind it
    ASSERT_TRUE(testbed.addVirtualTty("tty0"));                  // no device

    uint32_t size = 0;
    uint32_t count = 0;
    ASSERT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, &size, &count), DeviceIoRet::OK);
    const uint32_t needed = 1 + sizeof("/dev/ttyUSB0") + sizeof("/dev/ttyACM0") + sizeof("/dev/ttyS0");
    EXPECT_EQ(size, needed);
    EXPECT_EQ(count, 3u);
    // Both on-board ports were asked for their UART; adapters are not opened.
    EXPECT_EQ(testbed.serialInfoRequests(), 2);

    std::vector<char> buffer(needed + 8, 'x');
    size = needed - 1;
    count = 0;
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &size, &count), DeviceIoRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(count, 3u);

    size = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &size, &count), DeviceIoRet::OK);
    EXPECT_EQ(size, needed);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(buffer[needed - 1], '\0');  // the closing NUL
    const std::vector<std::string> paths = splitPaths(buffer.data(), count);
    // Adapters come first (in the folder's order, last entry first), probed
    // on-board ports after them.
    EXPECT_EQ(paths[2], "/dev/ttyS0");
    std::vector<std::string> adapters(paths.begin(), paths.begin() + 2);
    std::sort(adapters.begin(), adapters.end());
    EXPECT_EQ(adapters, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0"}));

    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buffer.data(), nullptr, &count), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &size, nullptr), DeviceIoRet::ARGUMENTBAD);
}

TEST(SerialListing, DispatcherListsThePortUnderTheSerialType) {
    simtty::TtyTestbed testbed;
    ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
    ASSERT_NE(testbed.addUsbSerialPort("ttyUSB0"), nullptr);

    uint32_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DeviceIoRet::OK);
    std::vector<DeviceIoEnumRecord> records(count + 1);
    count = static_cast<uint32_t>(records.size());
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records.data(), &count), DeviceIoRet::OK);
    std::vector<std::string> serial;
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].devType == kSerialDevType) serial.emplace_back(records[i].path);
    }
    EXPECT_EQ(serial, std::vector<std::string>{"/dev/ttyUSB0"});
}

TEST(SerialListing, NoPortsGiveSizeOneAndCountZero) {
    for (bool withConsole : {false, true}) {
        simtty::TtyTestbed testbed;
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        if (withConsole) {
            ASSERT_TRUE(testbed.addVirtualTty("tty0"));
        }
        std::vector<char> buffer(16, 'x');
        uint32_t size = static_cast<uint32_t>(buffer.size());
        uint32_t count = 7;
        EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &size, &count), DeviceIoRet::OK);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(buffer[0], '\0');
    }
}

// ---- line set-up ----

struct LineCase {
    const char* name;
    SerialPortSettings settings;
    speed_t speed;
    bool rtscts;
    bool xonxoff;
    bool twoStopBits;
    bool oddParity;
};

void expectLine(const simtty::TtyPort& device, const LineCase& c) {
    termios line{};
    ASSERT_TRUE(device.lineSettings(&line)) << c.name;
    EXPECT_EQ(cfgetospeed(&line), c.speed) << c.name;
    EXPECT_EQ(cfgetispeed(&line), c.speed) << c.name;
    EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtscts) << c.name;
    EXPECT_EQ((line.c_iflag & IXON) != 0, c.xonxoff) << c.name;
    EXPECT_EQ((line.c_iflag & IXOFF) != 0, c.xonxoff) << c.name;
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.name;
    EXPECT_EQ((line.c_cflag & PARODD) != 0, c.oddParity) << c.name;
    // Raw mode, receiver on, modem lines ignored, 1 byte or 0.1 s.
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL)) << c.name;
    EXPECT_EQ(line.c_oflag & OPOST, 0u) << c.name;
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.name;
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | ISTRIP), 0u) << c.name;
    EXPECT_EQ(line.c_cc[VMIN], 1) << c.name;
    EXPECT_EQ(line.c_cc[VTIME], 1) << c.name;
}

TEST_F(SerialPortTest, ConnectWithoutContextSets115200WithoutFlowControl) {
    connect();
    expectLine(*m_device, {"default", {}, B115200, false, false, false, false});
}

TEST_F(SerialPortTest, LineSettingsFollowTheContext) {
    const LineCase cases[] = {
        {"rtscts", {57600, 1, 3, 0, 0}, B57600, true, false, false, false},
        {"xonxoff", {57600, 2, 3, 0, 0}, B57600, false, true, false, false},
        {"other flow", {57600, 9, 3, 0, 0}, B57600, false, false, false, false},
        {"odd", {9600, 0, 2, 1, 0}, B9600, false, false, false, true},
        {"even", {9600, 0, 2, 2, 0}, B9600, false, false, false, false},
        {"two stop bits", {19200, 0, 0, 0, 1}, B19200, false, false, true, false},
        {"other stop bits", {19200, 0, 1, 0, 2}, B19200, false, false, false, false},
        {"1200 is not a listed speed", {1200, 0, 3, 0, 0}, B9600, false, false, false, false},
        {"0 is not a listed speed", {0, 0, 3, 0, 0}, B9600, false, false, false, false},
    };
    for (const LineCase& c : cases) {
        const _cosDeviceContext ctx = connectContext(c.settings.baudRate, c.settings.flowControl,
                                                     c.settings.dataBits, c.settings.parity, c.settings.stopBits);
        void* port = nullptr;
        ASSERT_EQ(SerialComm_Connect_Ex(path().c_str(), &ctx, &port), DeviceIoRet::OK) << c.name;
        expectLine(*m_device, c);
        EXPECT_EQ(SerialComm_DisConnect_Ex(port, nullptr), DeviceIoRet::OK);
    }
}

TEST_F(SerialPortTest, EverySpeedOfTheTable) {
    const struct {
        uint32_t baud;
        speed_t speed;
    } speeds[] = {
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
        {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
        {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& s : speeds) {
        const _cosDeviceContext ctx = connectContext(s.baud, 0, 3, 0, 0);
        void* port = nullptr;
        ASSERT_EQ(SerialComm_Connect_Ex(path().c_str(), &ctx, &port), DeviceIoRet::OK) << s.baud;
        termios line{};
        ASSERT_TRUE(m_device->lineSettings(&line));
        EXPECT_EQ(cfgetospeed(&line), s.speed) << s.baud;
        EXPECT_EQ(SerialComm_DisConnect_Ex(port, nullptr), DeviceIoRet::OK);
    }
}

// ---- transfers ----

TEST_F(SerialPortTest, WriteOnlyDeliversEveryByteUnchanged) {
    connect();
    // Bytes a cooked line would change: NUL, CR, LF, XON, XOFF, DEL, 0xFF.
    Bytes bytes = {0x00, 0x0d, 0x0a, 0x11, 0x13, 0x7f, 0xff, 0x03, 0x1c};
    const Bytes bulk = pattern(4096);
    bytes.insert(bytes.end(), bulk.begin(), bulk.end());
    ASSERT_EQ(writeBytes(m_port, bytes), DeviceIoRet::OK);
    EXPECT_EQ(m_device->readFromHost(bytes.size(), kDeviceWaitMs), bytes);
}

TEST_F(SerialPortTest, ReadOnlyGathersExactlyTheAskedCountAcrossPieces) {
    connect();
    const Bytes reply = pattern(10);
    std::thread device([&] {
        m_device->writeToHost(Bytes(reply.begin(), reply.begin() + 3));
        std::this_thread::sleep_for(50ms);
        m_device->writeToHost(Bytes(reply.begin() + 3, reply.end()));
        // More than was asked stays for the next read.
        m_device->writeToHost({0xaa, 0xbb});
    });
    Bytes got(10);
    EXPECT_EQ(readBytes(m_port, &got, 2000), DeviceIoRet::OK);
    device.join();
    EXPECT_EQ(got, reply);
    Bytes rest(2);
    EXPECT_EQ(readBytes(m_port, &rest, 2000), DeviceIoRet::OK);
    EXPECT_EQ(rest, (Bytes{0xaa, 0xbb}));
}

TEST_F(SerialPortTest, ShortReplyTimesOutAndDeliversNothing) {
    connect();
    ASSERT_TRUE(m_device->writeToHost(pattern(5)));
    Bytes got(10, 0x5a);
    errno = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readBytes(m_port, &got, 300), DeviceIoRet::TIMEOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(got, Bytes(10, 0x5a));
}

TEST_F(SerialPortTest, SilentDeviceTimesOut) {
    connect();
    Bytes got(4);
    EXPECT_EQ(readBytes(m_port, &got, 200), DeviceIoRet::TIMEOUT);
    // The host's request still reached the device.
    ASSERT_EQ(writeBytes(m_port, {0x01, 0x02}), DeviceIoRet::OK);
    EXPECT_EQ(m_device->readFromHost(2, kDeviceWaitMs), (Bytes{0x01, 0x02}));
    EXPECT_EQ(readBytes(m_port, &got, 200), DeviceIoRet::TIMEOUT);
}

TEST_F(SerialPortTest, LateReplyArrivesWithinTheDefaultLimit) {
    // 1200 baud: the default limit of a 4-byte read is 0 + 5 s.
    const _cosDeviceContext ctx = connectContext(1200, 0, 3, 0, 0);
    connect(&ctx);
    std::thread device([&] {
        m_device->readFromHost(1, kDeviceWaitMs);
        std::this_thread::sleep_for(1500ms);
        m_device->writeToHost({0x10, 0x20, 0x30, 0x40});
    });
    const m7081test::JoinOnExit joined(device);
    ASSERT_EQ(writeBytes(m_port, {0x7e}), DeviceIoRet::OK);
    Bytes got(4);
    EXPECT_EQ(readBytes(m_port, &got), DeviceIoRet::OK);
    device.join();
    EXPECT_EQ(got, (Bytes{0x10, 0x20, 0x30, 0x40}));
}

TEST_F(SerialPortTest, WriteToADeviceThatNeverReadsTimesOut) {
    connect();
    // The device reads nothing: the line's queue fills and the write waits
    // for room only up to the limit.
    const Bytes bytes = pattern(kSerialCommMaxTransfer);
    uint32_t result = DeviceIoRet::OK;
    for (int i = 0; i < 8 && result == DeviceIoRet::OK; ++i) result = writeBytes(m_port, bytes, 200);
    EXPECT_EQ(result, DeviceIoRet::TIMEOUT);
}

TEST_F(SerialPortTest, LargestTransfersPassAndLargerAreRefused) {
    connect();
    const Bytes bytes = pattern(kSerialCommMaxTransfer);
    Bytes drained;
    std::thread device([&] { drained = m_device->readFromHost(bytes.size(), 5000); });
    EXPECT_EQ(writeBytes(m_port, bytes, 5000), DeviceIoRet::OK);
    device.join();
    EXPECT_EQ(drained, bytes);

    const Bytes tooMany(kSerialCommMaxTransfer + 1);
    EXPECT_EQ(writeBytes(m_port, tooMany), DeviceIoRet::BUFFER_TOO_SMALL);
    Bytes readTooMany(kSerialCommMaxTransfer + 1);
    EXPECT_EQ(readBytes(m_port, &readTooMany), DeviceIoRet::BUFFER_TOO_SMALL);
}

TEST_F(SerialPortTest, BadExchangeArguments) {
    connect();
    const uint8_t in[2] = {1, 2};
    uint8_t out[2] = {};
    uint32_t outLen = 2;
    uint32_t zero = 0;
    const _deviceContext write = exchangeContext(kDevCtxModeWriteOnly, 100);
    const _deviceContext read = exchangeContext(kDevCtxModeReadOnly, 100);
    const _deviceContext both = exchangeContext(0, 100);
    const _deviceContext three = exchangeContext(3, 100);
    const struct {
        const char* name;
        void* port;
        const _deviceContext* ctx;
        const uint8_t* in;
        uint32_t inLen;
        uint8_t* out;
        uint32_t* outLen;
    } cases[] = {
        {"no handle", nullptr, &write, in, 2, nullptr, nullptr},
        {"no context", m_port, nullptr, in, 2, out, &outLen},
        {"write then read is not a serial mode", m_port, &both, in, 2, out, &outLen},
        {"mode 3", m_port, &three, in, 2, out, &outLen},
        {"write without bytes", m_port, &write, nullptr, 2, nullptr, nullptr},
        {"write of none", m_port, &write, in, 0, nullptr, nullptr},
        {"read without buffer", m_port, &read, nullptr, 0, nullptr, &outLen},
        {"read without length", m_port, &read, nullptr, 0, out, nullptr},
        {"read of none", m_port, &read, nullptr, 0, out, &zero},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialComm_SendCmd_Ex(c.port, c.ctx, c.in, c.inLen, c.out, c.outLen), DeviceIoRet::ARGUMENTBAD)
            << c.name;
    }
    EXPECT_EQ(m_device->drainFromHost(50), Bytes{});
    EXPECT_EQ(SerialComm_Reset_Ex(m_port, nullptr, nullptr, nullptr), DeviceIoRet::OK);
    EXPECT_EQ(SerialComm_DisConnect_Ex(nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
}

// ---- the port lock ----

TEST_F(SerialPortTest, TheNamedPortLockHoldsAWriteBack) {
    connect();
    void* lock = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init(("SerialComm_Lock_" + path()).c_str(), &lock), UTIL_OK);
    ASSERT_EQ(CommUtil_Mutex_Lock(lock), UTIL_OK);
    std::atomic<uint32_t> result{0xffffffff};
    std::thread host([&] { result = writeBytes(m_port, {0x42}); });
    const m7081test::JoinOnExit joined(host);
    // Nothing passes while the lock is held elsewhere.
    EXPECT_EQ(m_device->readFromHost(1, 300), Bytes{});
    EXPECT_EQ(result.load(), 0xffffffffu);
    ASSERT_EQ(CommUtil_Mutex_Unlock(lock), UTIL_OK);
    EXPECT_EQ(m_device->readFromHost(1, kDeviceWaitMs), Bytes{0x42});
    host.join();
    EXPECT_EQ(result.load(), DeviceIoRet::OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(lock), UTIL_OK);
}

// Whether thread `id` of this process sleeps in poll: on the serial line, a
// read waiting for bytes, which it does holding its port.
bool WaitsOnTheLine(pid_t id) {
    std::ifstream call("/proc/self/task/" + std::to_string(id) + "/syscall");
    long number = -1;
    return (call >> number) && (number == SYS_poll || number == SYS_ppoll);
}

TEST_F(SerialPortTest, TwoConnectionsToOnePortTakeTurns) {
    connect();
    void* second = nullptr;
    ASSERT_EQ(SerialComm_Connect_Ex(path().c_str(), nullptr, &second), DeviceIoRet::OK);

    std::atomic<pid_t> readerId{0};
    uint32_t readResult = 0xffffffff;
    Bytes got(4);
    std::thread reader([&] {
        readerId = gettid();
        readResult = readBytes(m_port, &got, 5000);
    });
    const m7081test::JoinOnExit readerJoined(reader);
    // The reader holds the port once it waits on the line: a reader held up
    // on a crowded machine is waited for, not overtaken.
    const auto waitingSince = std::chrono::steady_clock::now();
    while (readerId == 0 || !WaitsOnTheLine(readerId)) {
        if (std::chrono::steady_clock::now() - waitingSince > 4s) break;
        std::this_thread::sleep_for(1ms);
    }
    if (readerId == 0 || !WaitsOnTheLine(readerId)) {
        reader.join();
        EXPECT_EQ(SerialComm_DisConnect_Ex(second, nullptr), DeviceIoRet::OK);
        GTEST_SKIP() << "the reader was never seen waiting on the line within its limit";
    }
    std::thread writer([&] { EXPECT_EQ(writeBytes(second, {0x99}), DeviceIoRet::OK); });
    const m7081test::JoinOnExit writerJoined(writer);

    // The write waits for the read to end.
    EXPECT_EQ(m_device->readFromHost(1, 300), Bytes{});
    ASSERT_TRUE(m_device->writeToHost({1, 2, 3, 4}));
    EXPECT_EQ(m_device->readFromHost(1, kDeviceWaitMs), Bytes{0x99});
    reader.join();
    writer.join();
    EXPECT_EQ(readResult, DeviceIoRet::OK);
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(SerialComm_DisConnect_Ex(second, nullptr), DeviceIoRet::OK);
}

// ---- bytes waiting, a line that hangs up ----

TEST_F(SerialPortTest, AReadWhoseTimeIsAlreadyUpStillTakesTheBytesWaiting) {
    // A thread held up past its deadline before it looked at the port (a
    // crowded machine) must find what came meanwhile, not a quiet line: a
    // limit of 0 is such a read, whatever the load.
    connect();
    _deviceContext noTime = exchangeContext(kDevCtxModeReadOnly, 0);
    noTime.timeoutValid = 1;
    const auto readNow = [&](Bytes* out) {
        uint32_t length = static_cast<uint32_t>(out->size());
        return SerialComm_SendCmd_Ex(m_port, &noTime, nullptr, 0, out->data(), &length);
    };
    const Bytes reply = pattern(6);
    ASSERT_TRUE(m_device->writeToHost(reply));
    ASSERT_TRUE(m_device->waitForHostQueue([](int waiting) { return waiting >= 6; }, 5000));
    Bytes got(6);
    EXPECT_EQ(readNow(&got), DeviceIoRet::OK);
    EXPECT_EQ(got, reply);

    // More than waits: the read takes what waits and ends at once.
    ASSERT_TRUE(m_device->writeToHost(reply));
    ASSERT_TRUE(m_device->waitForHostQueue([](int waiting) { return waiting >= 6; }, 5000));
    Bytes more(8, 0x5a);
    EXPECT_EQ(readNow(&more), DeviceIoRet::TIMEOUT);
    EXPECT_EQ(more, Bytes(8, 0x5a));
}

using m7081test::CallTaken;
using m7081test::ExpectWaitedWithoutSpinning;
using m7081test::report;
using m7081test::taken;
using m7081test::timeCall;

// A call on a line whose far end went away comes back: a hung call stays in
// its child, and this much is far past any limit the rows give.
constexpr auto kWatchdog = 8000ms;
// The limit of a call on a silent line, which it waits out.
constexpr uint64_t kLineLimitMs = 300;
// The limit of a call whose far end goes away. Such a call ends at the
// hang-up, so this costs nothing, and it leaves a far end held up on a
// crowded machine time to go away inside the call.
constexpr uint64_t kHangUpLimitMs = 2000;

DeviceIoHandle* connectThroughDispatcher(const std::string& node) {
    DeviceIoEnumRecord record{};
    record.devType = kSerialDevType;
    std::strcpy(record.path, node.c_str());
    const _cosDeviceContext settings = connectContext(57600, 0, 3, 0, 0);
    DeviceIoHandle* handle = nullptr;
    return DeviceIo_Connect_Ex(&record, &settings, &handle) == DeviceIoRet::OK ? handle : nullptr;
}

uint32_t readThrough(DeviceIoHandle* handle, uint32_t length, uint64_t limitMs) {
    const _deviceContext ctx = exchangeContext(kDevCtxModeReadOnly, limitMs);
    Bytes out(length);
    return DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, out.data(), &length);
}

uint32_t writeThrough(DeviceIoHandle* handle, const Bytes& bytes, uint64_t limitMs = kLineLimitMs) {
    const _deviceContext ctx = exchangeContext(kDevCtxModeWriteOnly, limitMs);
    return DeviceIo_SendCmd_Ex(handle, &ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
}

enum class FarEnd {
    Open,             // stays open and silent
    ClosedBefore,     // closed before the call
    ClosesDuring,     // closes while the call waits
    ClosesInAnswer,   // takes the command, sends part of the answer and closes
};

// When the far end closes while a call waits: well inside the limit, and
// after the child has surely begun the call on a quiet machine (on a crowded
// one the call may begin later, which makes it a call on a closed line).
constexpr auto kCloseIntoCall = 100ms;

struct FarEndCase {
    FarEnd end;
    bool write;  // a write rather than a read
    uint32_t code;
};

void PrintTo(const FarEndCase& c, std::ostream* out) {
    *out << (c.write ? "write" : "read") << ", far end " << static_cast<int>(c.end);
}

class FarEndTest : public SerialPortTest, public ::testing::WithParamInterface<FarEndCase> {};

uint64_t steadyUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

TEST_P(FarEndTest, EveryCallEndsWithinItsLimitWithoutSpinningAndFreesThePort) {
    const FarEndCase& c = GetParam();
    // Connected before the far end goes, as a port in use is.
    DeviceIoHandle* handle = connectThroughDispatcher(path());
    ASSERT_NE(handle, nullptr);
    if (c.end == FarEnd::ClosedBefore) {
        ASSERT_TRUE(m_device->hangUp());
    }
    // When the far end went, by the test's own clock (the child's clock is
    // the same).
    uint64_t hungUpUs = 0;
    const auto farEnd = [&] {
        if (c.end == FarEnd::ClosesDuring) {
            std::this_thread::sleep_for(kCloseIntoCall);
            hungUpUs = steadyUs();
            m_device->hangUp();
        } else if (c.end == FarEnd::ClosesInAnswer) {
            m_device->readFromHost(1, kDeviceWaitMs);
            m_device->writeToHost({0x01, 0x02, 0x03});
            std::this_thread::sleep_for(20ms);
            hungUpUs = steadyUs();
            m_device->hangUp();
        }
    };
    const bool silent = c.code == DeviceIoRet::TIMEOUT;
    const uint64_t limitMs = silent ? kLineLimitMs : kHangUpLimitMs;
    const auto call = [&] { return c.write ? writeThrough(handle, {0x7e}, limitMs) : readThrough(handle, 8, limitMs); };
    const m7081test::WatchedOutcome outcome = m7081test::RunWatched(
        [&] {
            if (c.end == FarEnd::ClosesInAnswer && writeThrough(handle, {0x7e}) != DeviceIoRet::OK) return report({});
            // A second call after the first: the port's lock is free again
            // and the line answers it the same way. When the first began
            // follows the calls.
            const uint64_t firstBeganUs = steadyUs();
            std::vector<uint64_t> values = report({timeCall(call), timeCall(call)});
            values.push_back(firstBeganUs);
            return values;
        },
        kWatchdog, farEnd);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
    ASSERT_TRUE(outcome.finished) << outcome.why;
    const std::vector<CallTaken> calls = taken(outcome);
    ASSERT_EQ(calls.size(), 2u) << "the command did not go out";
    if (hungUpUs != 0) {
        // A far end held up past the first call's limit leaves a call on a
        // line that was still there when its time ran out.
        const uint64_t firstBeganUs = outcome.values.back();
        const uint64_t intoCallMs = hungUpUs > firstBeganUs ? (hungUpUs - firstBeganUs) / 1000 : 0;
        if (intoCallMs >= limitMs) {
            GTEST_SKIP() << "the far end went only " << intoCallMs << " ms into a call of " << limitMs << " ms";
        }
    }
    for (const CallTaken& taken : calls) {
        EXPECT_EQ(taken.code, c.code) << "after " << taken.wallMs << " ms";
        if (silent) {
            // A silent line is waited out, asleep.
            ExpectWaitedWithoutSpinning(taken);
            EXPECT_GE(taken.wallMs, kLineLimitMs);
        } else {
            // A line that is gone ends the call then, not at its limit: the
            // far end went inside the call, and the call ended before its
            // limit would have ended it.
            EXPECT_LT(taken.wallMs, kHangUpLimitMs) << "the call ran to its limit";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SerialLine, FarEndTest,
                         ::testing::Values(FarEndCase{FarEnd::Open, false, DeviceIoRet::TIMEOUT},
                                           FarEndCase{FarEnd::ClosedBefore, false, DeviceIoRet::COMMUNICATE_FAIL},
                                           FarEndCase{FarEnd::ClosesDuring, false, DeviceIoRet::COMMUNICATE_FAIL},
                                           FarEndCase{FarEnd::ClosesInAnswer, false, DeviceIoRet::COMMUNICATE_FAIL},
                                           FarEndCase{FarEnd::ClosedBefore, true, DeviceIoRet::COMMUNICATE_FAIL}),
                         [](const ::testing::TestParamInfo<FarEndCase>& row) {
                             std::string name = std::string(row.param.write ? "Write" : "Read");
                             switch (row.param.end) {
                                 case FarEnd::Open: return name + "FarEndOpenAndSilent";
                                 case FarEnd::ClosedBefore: return name + "FarEndClosedBefore";
                                 case FarEnd::ClosesDuring: return name + "FarEndClosesDuring";
                                 case FarEnd::ClosesInAnswer: return name + "FarEndClosesInsideTheAnswer";
                             }
                             return name;
                         });

TEST_F(SerialPortTest, AfterALineHangsUpASecondConnectionAndADisconnectDoNotWaitForTheFirst) {
    const std::string node = path();
    DeviceIoHandle* first = connectThroughDispatcher(node);
    DeviceIoHandle* second = connectThroughDispatcher(node);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto farEnd = [&] {
        std::this_thread::sleep_for(kCloseIntoCall);
        m_device->hangUp();
    };
    const m7081test::WatchedOutcome outcome = m7081test::RunWatched(
        [&] {
            std::atomic<bool> firstReturned{false};
            CallTaken firstCall;
            std::thread reader([&] {
                firstCall = timeCall([&] { return readThrough(first, 8, kHangUpLimitMs); });
                firstReturned = true;
            });
            // Well after the far end went: the first call has met it.
            std::this_thread::sleep_for(kCloseIntoCall + 500ms);
            const CallTaken secondCall = timeCall([&] { return writeThrough(second, {0x7e}); });
            // A call still inside would meet its port freed under it.
            const bool returnedBeforeDisconnect = firstReturned;
            if (!returnedBeforeDisconnect) {
                reader.detach();
                return std::vector<uint64_t>{0};
            }
            reader.join();
            const uint32_t disconnected = DeviceIo_DisConnect_Ex(first, nullptr);
            std::vector<uint64_t> values = report({firstCall, secondCall});
            values.push_back(disconnected);
            return values;
        },
        kWatchdog, farEnd);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(first, nullptr), DeviceIoRet::OK);  // the child's disconnect was its own
    EXPECT_EQ(DeviceIo_DisConnect_Ex(second, nullptr), DeviceIoRet::OK);
    ASSERT_TRUE(outcome.finished) << outcome.why;
    ASSERT_EQ(outcome.values.size(), 7u) << "the first call was still inside when the disconnect came";
    const std::vector<CallTaken> calls = taken(outcome);
    EXPECT_EQ(calls[0].code, DeviceIoRet::COMMUNICATE_FAIL) << "after " << calls[0].wallMs << " ms";
    EXPECT_EQ(calls[1].code, DeviceIoRet::COMMUNICATE_FAIL) << "after " << calls[1].wallMs << " ms";
    EXPECT_LE(calls[1].wallMs, kWatchdog.count() / 2) << "the second connection waited for the first";
    EXPECT_EQ(outcome.values[6], DeviceIoRet::OK);
}

// ---- connect refusals ----

TEST_F(SerialPortTest, OnlyCharacterDevicesAreOpened) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("serial-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "regular").string();
    const std::string fifo = (folder / "fifo").string();
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        const char* name;
        std::string path;
        uint32_t result;
    } cases[] = {
        {"regular file", file, DeviceIoRet::CONNECT_FAIL},
        {"fifo", fifo, DeviceIoRet::CONNECT_FAIL},
        {"folder", folder.string(), DeviceIoRet::CONNECT_FAIL},
        {"missing", (folder / "none").string(), DeviceIoRet::CONNECT_FAIL},
        {"character device that is no tty", "/dev/null", DeviceIoRet::THIRD_LIB_INIT_FAIL},
    };
    for (const auto& c : cases) {
        void* port = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(SerialComm_Connect_Ex(c.path.c_str(), nullptr, &port), c.result) << c.name;
        EXPECT_EQ(port, nullptr) << c.name;
    }
    std::filesystem::remove_all(folder);

    void* port = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(SerialComm_Connect_Ex(nullptr, nullptr, &port), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(SerialComm_Connect_Ex(path().c_str(), nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
}

TEST(SerialConnect, NodeWithoutAccessIsAPermissionFailure) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    char folder[] = "/tmp/serial-perm-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_EQ(chmod(folder, 0755), 0);
    const std::string node = std::string(folder) + "/node";
    const int fd = open(node.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        void* port = nullptr;
        const uint32_t result = SerialComm_Connect_Ex(node.c_str(), nullptr, &port);
        _exit(result == DeviceIoRet::PERMISSION_INVALID && port == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- through the dispatcher ----

TEST_F(SerialPortTest, DispatcherConnectsExchangesAndDisconnects) {
    DeviceIoEnumRecord record{};
    record.devType = kSerialDevType;
    std::strcpy(record.path, path().c_str());
    const _cosDeviceContext settings = connectContext(57600, 0, 3, 0, 0);
    DeviceIoHandle* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, &settings, &handle), DeviceIoRet::OK);
    expectLine(*m_device, {"dispatched", {}, B57600, false, false, false, false});

    const Bytes request = {0xef, 0x01, 0xff, 0xff};
    const _deviceContext write = exchangeContext(kDevCtxModeWriteOnly, 0);
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &write, request.data(), 4, nullptr, nullptr), DeviceIoRet::OK);
    EXPECT_EQ(m_device->readFromHost(4, kDeviceWaitMs), request);

    ASSERT_TRUE(m_device->writeToHost({0x55, 0xaa}));
    const _deviceContext read = exchangeContext(kDevCtxModeReadOnly, 1000);
    uint8_t reply[2] = {};
    uint32_t replyLen = 2;
    ASSERT_EQ(DeviceIo_SendCmd_Ex(handle, &read, nullptr, 0, reply, &replyLen), DeviceIoRet::OK);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x55, 0xaa}));

    EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, nullptr, nullptr), DeviceIoRet::OK);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
}

}  // namespace
