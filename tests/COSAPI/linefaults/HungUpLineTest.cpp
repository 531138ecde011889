// The calls callers make on a serial port whose far end goes away (a USB
// serial adapter pulled out, the master of a pseudo-terminal closed) at each
// moment of a command: each comes back with its code, without spinning, and
// leaves the port's lock free for the next call. A line that stays open and
// silent ends the same calls with their time-out. Each call runs in a
// watched child, so that one that never returns fails its row instead of
// holding the binary.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet.h"
#include "sim/h634/H634Loader.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"
#include "support/TimedCall.h"
#include "support/WatchedChild.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using m7081test::CallTaken;
using m7081test::ExpectWaitedWithoutSpinning;
using m7081test::report;
using m7081test::taken;
using m7081test::timeCall;

constexpr _COSAPI_COSTYPE kMatchOnChip = 20;
constexpr _COSAPI_COSTYPE kMatchOnHost = 52;
constexpr _COSAPI_COSTYPE kMatchOnSensor = 91;
constexpr _COSAPI_COSTYPE kBios = 102;
constexpr _COSAPI_COSTYPE kMoh80 = 144;
constexpr _COSAPI_COSTYPE kH634Loader = 34;
constexpr _COSAPI_COSTYPE kSerialSkfKey = 195;
constexpr _COSAPI_COSTYPE kPlainSerial = 142;

// A call that met a line gone away comes back: one still inside after this
// long never would.
constexpr auto kWatchdog = 8000ms;
// The caller's limit on a silent line, which the controls wait out.
constexpr uint64_t kSilentLimitMs = 300;
// The caller's limit where the far end goes away: a call that meets the
// hang-up ends at once, so this costs nothing, and it leaves a far end held
// up on a crowded machine room to go away before the call gives up.
constexpr uint64_t kHangUpLimitMs = 2000;
// How long the far end waits for a request, or for the host to take what it
// sent.
constexpr int kDeviceWaitMs = 5000;
// How long after the first call met the hang-up the other thread acts.
constexpr auto kMeanwhileDelay = 500ms;

// The plain device's raw command, and a line image of two lines.
const Bytes kRawCommand = {0x5A, 0x01};
const std::string kLineImage = "U1234\nU5678\n";
// The typed raw command's room.
constexpr size_t kTypedRoom = 16;

enum class Call {
    Connect,     // COSAPI_Connect on the port
    DeviceInfo,  // COSAPI_GetDeviceInfo, mask 0
    OpenRaw,     // COSAPI_SendCommand: the answer's length left open
    TypedRaw,    // COSAPI_SendCommandEx, type 2, a room of kTypedRoom bytes
    LineImage,   // COSAPI_FPModule_DownloadCOS of kLineImage
};

enum class FarEnd {
    Silent,            // stays open, answers nothing
    TakesCommand,      // takes the first command whole and closes
    ClosesInAnswer,    // takes the command, sends the answer's first bytes, closes once the host took them
    AnswersFirstLine,  // answers the first request, takes the second whole and closes
};

struct HangUpCase {
    const char* name;
    Call call;
    _COSAPI_COSTYPE cosType;
    FarEnd end;
    size_t answerBytes;  // ClosesInAnswer: how many bytes of the answer go out
    uint32_t code;
    uint32_t againCode;  // the same call after it (after a connection: a command on the port)
};

void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

// Where one request ends in what the host wrote: the plain device's known
// command, or a module frame or text line (the loader reads both).
size_t RequestLength(_COSAPI_COSTYPE cosType, const Bytes& pending) {
    if (cosType == kPlainSerial) return pending.size() >= kRawCommand.size() ? kRawCommand.size() : 0;
    return h634sim::H634Loader::requestLength(pending);
}

uint64_t SinceEpochMs(Clock::time_point when) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

void NoProgress(void*, unsigned long) {}

constexpr uint32_t kSerialDevType = 20;

class HungUpLineBase : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = std::make_unique<simtty::TtyTestbed>();
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        port_ = testbed_->addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(port_, nullptr);
        ASSERT_EQ(pipe2(hungUp_, O_CLOEXEC), 0);
    }

    void TearDown() override {
        for (_COSAPIContext* ctx : contexts_) COSAPI_DisConnect(ctx, nullptr);
        if (transport_ != nullptr) DeviceIo_DisConnect_Ex(transport_, nullptr);
        for (int fd : hungUp_) {
            if (fd >= 0) close(fd);
        }
        testbed_.reset();
    }

    _cosDeviceContext settings(uint64_t limitMs) const {
        _cosDeviceContext s{};
        s.serialSettings = {57600, 0, 3, 0, 0};
        s.timeoutValid = 1;
        s.timeout = limitMs;
        return s;
    }

    _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cosType) const {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cosType;
        std::strcpy(e.devName, port_->devNode().c_str());
        return e;
    }

    // A connection made before the far end does anything; these kinds send
    // nothing to connect.
    _COSAPIContext* connectFirst(_COSAPI_COSTYPE cosType, const _cosDeviceContext& s) {
        const _COSAPI_ENUM_ELEMENT e = element(cosType);
        _COSAPIContext* ctx = nullptr;
        if (COSAPI_Connect(&e, &s, &ctx) != OK) return nullptr;
        contexts_.push_back(ctx);
        return ctx;
    }

    // A connection of the serial transport to the port, beside the call's:
    // its commands take the same port's lock.
    DeviceIoHandle* connectTransport(const _cosDeviceContext& s) {
        DeviceIoEnumRecord record{};
        record.devType = kSerialDevType;
        std::strcpy(record.path, port_->devNode().c_str());
        if (DeviceIo_Connect_Ex(&record, &s, &transport_) != 0) transport_ = nullptr;
        return transport_;
    }

    // Reads one whole request; empty when it did not come.
    Bytes takeRequest(_COSAPI_COSTYPE cosType) {
        Bytes pending;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kDeviceWaitMs);
        while (RequestLength(cosType, pending) == 0 && Clock::now() < deadline) {
            const Bytes more = port_->readFromHost(1, 50);
            pending.insert(pending.end(), more.begin(), more.end());
        }
        const size_t length = RequestLength(cosType, pending);
        if (length == 0) return {};
        pending.resize(length);
        return pending;
    }

    // The far end, to run beside the watched call: the request or requests
    // it takes, what it answers, then the hang-up, noted when it happened
    // and told the child through the pipe.
    std::function<void()> farEnd(_COSAPI_COSTYPE cosType, FarEnd end, size_t answerBytes) {
        if (end == FarEnd::Silent) return {};
        return [this, cosType, end, answerBytes] {
            h634sim::H634Loader loader;
            Bytes request = takeRequest(cosType);
            if (request.empty()) return;
            if (end == FarEnd::AnswersFirstLine) {
                const std::optional<Bytes> answer = loader.handle(request);
                if (!answer || !port_->writeToHost(*answer)) return;
                request = takeRequest(cosType);
                if (request.empty()) return;
            }
            if (end == FarEnd::ClosesInAnswer) {
                Bytes answer = cosType == kH634Loader ? loader.handle(request).value_or(Bytes{}) : Bytes(64, 0xA5);
                answer.resize(answerBytes);
                if (!port_->writeToHost(answer)) return;
                heldAnswerTaken_ = port_->waitForHostQueue([](int waiting) { return waiting == 0; }, kDeviceWaitMs);
            }
            tookCommand_ = true;
            hungUpAtMs_ = SinceEpochMs(Clock::now());
            port_->hangUp();
            const char told = 1;
            [[maybe_unused]] const ssize_t n = write(hungUp_[1], &told, 1);
        };
    }

    // In the child: waits until the far end went away, or limitMs passed.
    bool waitForHangUp(int limitMs) const {
        pollfd entry{hungUp_[0], POLLIN, 0};
        return poll(&entry, 1, limitMs) == 1;
    }

    std::unique_ptr<simtty::TtyTestbed> testbed_;
    simtty::TtyPort* port_ = nullptr;
    std::vector<_COSAPIContext*> contexts_;
    DeviceIoHandle* transport_ = nullptr;
    std::atomic<bool> tookCommand_{false};
    std::atomic<bool> heldAnswerTaken_{true};
    std::atomic<uint64_t> hungUpAtMs_{0};
    int hungUp_[2] = {-1, -1};
};

class HungUpLineTest : public HungUpLineBase, public ::testing::WithParamInterface<HangUpCase> {
protected:
    // The call after a connection that failed: a connection by the port's
    // name would open whatever pseudo-terminal took the number of the one
    // that went away (another test's), so a command goes through the
    // transport connection made beforehand.
    uint32_t callAgain(const HangUpCase& c, _COSAPIContext* ctx, const _cosDeviceContext& s) {
        if (c.call != Call::Connect) return callOnce(c, ctx, s);
        _deviceContext write{};
        write.mode = kDevCtxModeWriteOnly;
        write.timeoutValid = 1;
        write.timeout = s.timeout;
        return DeviceIo_SendCmd_Ex(transport_, &write, kRawCommand.data(), static_cast<uint32_t>(kRawCommand.size()),
                                   nullptr, nullptr);
    }

    // One call of the case's kind on ctx (Connect: a fresh connection).
    uint32_t callOnce(const HangUpCase& c, _COSAPIContext* ctx, const _cosDeviceContext& s) {
        switch (c.call) {
            case Call::Connect: {
                const _COSAPI_ENUM_ELEMENT e = element(c.cosType);
                _COSAPIContext* made = nullptr;
                const uint32_t rc = COSAPI_Connect(&e, &s, &made);
                if (made != nullptr) COSAPI_DisConnect(made, nullptr);
                return rc;
            }
            case Call::DeviceInfo: {
                _COSAPI_DevInfo info{};
                return COSAPI_GetDeviceInfo(ctx, &s, 0, &info);
            }
            case Call::OpenRaw: {
                Bytes out(kCmdFrameBufferSize);
                size_t length = out.size();
                return COSAPI_SendCommand(ctx, &s, kRawCommand.data(), kRawCommand.size(), out.data(), &length);
            }
            case Call::TypedRaw: {
                Bytes out(kTypedRoom);
                size_t length = out.size();
                return COSAPI_SendCommandEx(ctx, &s, 2, kRawCommand.data(), kRawCommand.size(), out.data(), &length);
            }
            case Call::LineImage:
                return COSAPI_FPModule_DownloadCOS(ctx, &s, reinterpret_cast<const uint8_t*>(kLineImage.data()),
                                                   kLineImage.size(), NoProgress, nullptr);
        }
        return UNKOWN;
    }
};

TEST_P(HungUpLineTest, TheCallEndsWithItsCodeWithoutSpinningAndFreesThePort) {
    const HangUpCase& c = GetParam();
    const bool silent = c.end == FarEnd::Silent;
    const _cosDeviceContext s = settings(silent ? kSilentLimitMs : kHangUpLimitMs);
    _COSAPIContext* ctx = nullptr;
    if (c.call != Call::Connect) {
        ctx = connectFirst(c.cosType, s);
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(port_->drainFromHost(20).empty()) << "the connection sent something a device would answer";
    } else if (!silent) {
        ASSERT_NE(connectTransport(s), nullptr);
    }
    // The port's lock is free again: a second call returns too. A second
    // silent connection of a module that calibrates would wait its fixed
    // tries out again (seconds); the hang-up rows make theirs.
    const bool again = !(silent && c.call == Call::Connect);
    const m7081test::WatchedOutcome outcome = m7081test::RunWatched(
        [&] {
            std::vector<CallTaken> calls = {timeCall([&] { return callOnce(c, ctx, s); })};
            const uint64_t firstEndMs = SinceEpochMs(Clock::now());
            if (again) calls.push_back(timeCall([&] { return callAgain(c, ctx, s); }));
            std::vector<uint64_t> values = report(calls);
            values.push_back(firstEndMs);
            return values;
        },
        kWatchdog, farEnd(c.cosType, c.end, c.answerBytes));
    ASSERT_TRUE(outcome.finished) << outcome.why;
    const std::vector<CallTaken> calls = taken(outcome);
    ASSERT_EQ(calls.size(), again ? 2u : 1u);
    const uint64_t firstEndMs = outcome.values.back();
    if (!silent) {
        ASSERT_TRUE(tookCommand_) << "the far end never saw the command it closes at";
        // A far end held up (a crowded machine) until the call had given up
        // is a silent line, not a hang-up: nothing to judge.
        if (calls[0].code == DEV_TIMEOUT && firstEndMs < hungUpAtMs_) {
            GTEST_SKIP() << "the far end went away only after the call gave up (" << calls[0].wallMs << " ms)";
        }
        EXPECT_TRUE(heldAnswerTaken_) << "the host never took the answer's first bytes";
    }
    for (const CallTaken& call : calls) {
        std::printf("[ codes    ] %s: 0x%08X in %llu ms (%llu ms of processor)\n", c.name, call.code,
                    static_cast<unsigned long long>(call.wallMs), static_cast<unsigned long long>(call.cpuMs));
    }
    EXPECT_EQ(calls[0].code, c.code) << "after " << calls[0].wallMs << " ms";
    if (again) {
        EXPECT_EQ(calls[1].code, c.againCode) << "after " << calls[1].wallMs << " ms";
    }
    for (const CallTaken& call : calls) ExpectWaitedWithoutSpinning(call);
    // A silent line waits its limit out.
    if (silent) {
        EXPECT_GE(calls[0].wallMs, kSilentLimitMs);
    }
}

// Connections and command kinds through the calls callers use: the module
// kinds send the first command of their set-up when they connect; the
// loader, the serial key and the plain device send nothing until a call.
const HangUpCase kHangUps[] = {
    {"ConnectMatchOnChip", Call::Connect, kMatchOnChip, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"ConnectMatchOnHost", Call::Connect, kMatchOnHost, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"ConnectMatchOnSensor", Call::Connect, kMatchOnSensor, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"ConnectBios", Call::Connect, kBios, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"ConnectMoh80", Call::Connect, kMoh80, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"LoaderDeviceInfo", Call::DeviceInfo, kH634Loader, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"SkfKeyDeviceInfo", Call::DeviceInfo, kSerialSkfKey, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"PlainOpenRawNoAnswer", Call::OpenRaw, kPlainSerial, FarEnd::TakesCommand, 0, COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"PlainOpenRawAfterThreeBytes", Call::OpenRaw, kPlainSerial, FarEnd::ClosesInAnswer, 3,
     COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"PlainTypedRawAfterFourBytes", Call::TypedRaw, kPlainSerial, FarEnd::ClosesInAnswer, 4,
     COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"LoaderLineImageAfterTheFirstLine", Call::LineImage, kH634Loader, FarEnd::AnswersFirstLine, 0,
     COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"LoaderLineImageAfterTwoAnswerBytes", Call::LineImage, kH634Loader, FarEnd::ClosesInAnswer, 2,
     COMMUNICATE_FAIL, COMMUNICATE_FAIL},
    {"SilentConnectMatchOnChip", Call::Connect, kMatchOnChip, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentConnectMatchOnHost", Call::Connect, kMatchOnHost, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentConnectMatchOnSensor", Call::Connect, kMatchOnSensor, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentConnectBios", Call::Connect, kBios, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentConnectMoh80", Call::Connect, kMoh80, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentLoaderDeviceInfo", Call::DeviceInfo, kH634Loader, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentSkfKeyDeviceInfo", Call::DeviceInfo, kSerialSkfKey, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentPlainOpenRaw", Call::OpenRaw, kPlainSerial, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentPlainTypedRaw", Call::TypedRaw, kPlainSerial, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
    {"SilentLoaderLineImage", Call::LineImage, kH634Loader, FarEnd::Silent, 0, DEV_TIMEOUT, DEV_TIMEOUT},
};

INSTANTIATE_TEST_SUITE_P(Calls, HungUpLineTest, ::testing::ValuesIn(kHangUps),
                         [](const ::testing::TestParamInfo<HangUpCase>& row) { return std::string(row.param.name); });

// What another thread does while a call meets the hang-up on the plain
// device's port.
enum class Meanwhile {
    SecondConnection,  // a typed command on a second connection to the port
    DisConnect,        // the first connection's COSAPI_DisConnect
};

void PrintTo(Meanwhile meanwhile, std::ostream* out) {
    *out << (meanwhile == Meanwhile::SecondConnection ? "SecondConnection" : "DisConnect");
}

class HungUpSharedPortTest : public HungUpLineBase, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(HungUpSharedPortTest, TheOtherThreadDoesNotWaitForTheCallThatMetTheHangUp) {
    const Meanwhile meanwhile = GetParam();
    const _cosDeviceContext s = settings(kHangUpLimitMs);
    _COSAPIContext* first = connectFirst(kPlainSerial, s);
    ASSERT_NE(first, nullptr);
    _COSAPIContext* second = nullptr;
    if (meanwhile == Meanwhile::SecondConnection) {
        second = connectFirst(kPlainSerial, s);
        ASSERT_NE(second, nullptr);
    }
    const auto typed = [&](_COSAPIContext* ctx) {
        Bytes out(kTypedRoom);
        size_t length = out.size();
        return COSAPI_SendCommandEx(ctx, &s, 2, kRawCommand.data(), kRawCommand.size(), out.data(), &length);
    };
    const m7081test::WatchedOutcome outcome = m7081test::RunWatched(
        [&] {
            std::atomic<bool> firstReturned{false};
            CallTaken firstCall;
            std::thread caller([&] {
                firstCall = timeCall([&] { return typed(first); });
                firstReturned = true;
            });
            if (!waitForHangUp(kDeviceWaitMs)) {
                caller.detach();
                return std::vector<uint64_t>{};
            }
            std::this_thread::sleep_for(kMeanwhileDelay);
            // Only a call already back may see its connection closed.
            const bool returnedBefore = firstReturned;
            CallTaken other;
            if (meanwhile == Meanwhile::SecondConnection) {
                other = timeCall([&] { return typed(second); });
            } else if (returnedBefore) {
                other = timeCall([&] { return COSAPI_DisConnect(first, nullptr); });
            }
            // A call still inside stays so; the child ends with it.
            if (returnedBefore) {
                caller.join();
            } else {
                caller.detach();
            }
            std::vector<uint64_t> values = report({returnedBefore ? firstCall : CallTaken{}, other});
            values.push_back(returnedBefore);
            return values;
        },
        kWatchdog, farEnd(kPlainSerial, FarEnd::TakesCommand, 0));
    ASSERT_TRUE(outcome.finished) << outcome.why;
    ASSERT_FALSE(outcome.values.empty()) << "the far end never went away";
    ASSERT_EQ(outcome.values.size(), 7u);
    const std::vector<CallTaken> calls = taken(outcome);
    ASSERT_TRUE(outcome.values[6]) << "the call that met the hang-up was still inside "
                                   << kMeanwhileDelay.count() << " ms later";
    std::printf("[ codes    ] first 0x%08X in %llu ms, then 0x%08X in %llu ms\n", calls[0].code,
                static_cast<unsigned long long>(calls[0].wallMs), calls[1].code,
                static_cast<unsigned long long>(calls[1].wallMs));
    EXPECT_EQ(calls[0].code, COMMUNICATE_FAIL) << "after " << calls[0].wallMs << " ms";
    EXPECT_EQ(calls[1].code, meanwhile == Meanwhile::SecondConnection ? COMMUNICATE_FAIL : OK)
        << "after " << calls[1].wallMs << " ms";
    for (const CallTaken& call : calls) ExpectWaitedWithoutSpinning(call);
}

INSTANTIATE_TEST_SUITE_P(PlainDevice, HungUpSharedPortTest,
                         ::testing::Values(Meanwhile::SecondConnection, Meanwhile::DisConnect),
                         [](const ::testing::TestParamInfo<Meanwhile>& row) {
                             return ::testing::PrintToString(row.param);
                         });

}  // namespace
