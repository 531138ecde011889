// The door-lock module on a serial line through the library interface: the
// real serial transport on an emulated port, the lock-module exchange and
// its device management, against the simulated module's packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "COSAPI/periphery/SerialRig.h"
#include "sim/lock/LockModule.h"

namespace {

using periphery::Bytes;
using periphery::Hex;
using periphery::ToHex;

class SerialLockModule : public periphery::SerialRig {
protected:
    void SetUp() override {
        SerialRig::SetUp();
        play(locksim::LockModule::packageLength, [this](const Bytes& p) { return module_.handlePackage(p); });
        ASSERT_EQ(connect(periphery::kSerialLockModule, &settings_), OK);
    }

    std::string lastPackage() const {
        const auto sent = module_.received();
        return sent.empty() ? "" : ToHex(sent.back());
    }

    locksim::LockModule module_;
};

TEST_F(SerialLockModule, ClearingAndLoaderSwitchByteForByte) {
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx_, &settings_), OK);
    EXPECT_EQ(lastPackage(), "EF 01 FF FF FF FF 01 00 04 1A 01 00 20");
    EXPECT_TRUE(module_.cleared());
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx_, &settings_, 0, 0), OK);
    EXPECT_EQ(lastPackage(), "EF 01 FF FF FF FF 01 00 07 FE 54 52 56 58 02 5A");
    EXPECT_TRUE(module_.inLoader());
    // The module gives no device information, whatever is asked.
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, &settings_, 0, &info), NOT_SUPPORTED);
    EXPECT_EQ(module_.received().size(), 2u);
}

struct SpeedCase {
    uint32_t baud;
    uint32_t rc;
    const char* package;  // empty: nothing sent
    unsigned moduleBaud;
};

const SpeedCase kSpeeds[] = {
    {57600, OK, "EF 01 FF FF FF FF 01 00 05 0E 04 06 00 1E", 57600},
    {115200, OK, "EF 01 FF FF FF FF 01 00 05 0E 04 0C 00 24", 115200},
    {9600, OK, "EF 01 FF FF FF FF 01 00 05 0E 04 01 00 19", 9600},
    // The speed byte counts whole steps of 9600.
    {19201, OK, "EF 01 FF FF FF FF 01 00 05 0E 04 02 00 1A", 19200},
    {9599, ARGUMENTBAD, "", 0},
    {115201, ARGUMENTBAD, "", 0},
};

TEST_F(SerialLockModule, SpeedChangeTellsTheModuleItsStep) {
    for (const SpeedCase& c : kSpeeds) {
        const size_t before = module_.received().size();
        EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx_, &settings_, c.baud, 0, 3, 0, 0), c.rc) << c.baud;
        if (c.rc == OK) {
            EXPECT_EQ(lastPackage(), c.package) << c.baud;
            EXPECT_EQ(module_.baudRate(), c.moduleBaud) << c.baud;
        } else {
            EXPECT_EQ(module_.received().size(), before) << c.baud;
        }
    }
}

struct FaultCase {
    const char* name;
    locksim::Fault fault;
    uint32_t rc;
    // The module answers: the row reads with a limit of seconds, so that a
    // reply a busy machine holds back is still read; a row that must run out
    // of time keeps the caller's 300 ms.
    bool answers;
};

// The line's own faults: noise before the package (a reply must open with
// its sync bytes), a bad sum, a silent module and an answer cut after its
// head.
const FaultCase kFaults[] = {
    {"Noise", locksim::Fault::Noise, RECEIVE_DATA_INVALID, true},
    {"BadSum", locksim::Fault::BadSum, RECEIVE_DATA_INVALID, true},
    {"Silent", locksim::Fault::Silent, DEV_TIMEOUT, false},
    {"Short", locksim::Fault::Short, DEV_TIMEOUT, false},
};

TEST_F(SerialLockModule, LineFaultsGiveTheirCodes) {
    for (const FaultCase& c : kFaults) {
        // A fresh connection drops what a fault left on the line.
        settings_.timeout = c.answers ? kReplyLimitMs : kReadLimitMs;
        ASSERT_EQ(connect(periphery::kSerialLockModule, &settings_), OK);
        module_.failNext(c.fault);
        EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx_, &settings_), c.rc) << c.name;
    }
    settings_.timeout = kReplyLimitMs;
    ASSERT_EQ(connect(periphery::kSerialLockModule, &settings_), OK);
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx_, &settings_), OK);
}

struct DeliveryCase {
    const char* name;
    simtty::Delivery delivery;
    uint32_t rc;
};

// The caller's time-out of each read in the rows below, and the pause
// before each part of a slow answer: half of it, room for a crowded
// machine on either side.
constexpr uint64_t kEachReadMs = 1000;
constexpr auto kPartPause = std::chrono::milliseconds(kEachReadMs / 2);

// Noise trickling in for seconds, a byte at a time: refused as soon as the
// first two bytes are not the sync bytes.
simtty::Delivery NoiseTrickle() { return simtty::Trickled(Bytes(20, 0x55)); }

// The sync bytes at once, the rest only after three times the caller's
// time-out: a read whose bytes do not come within it.
simtty::Delivery StalledAfterTheSyncBytes() {
    simtty::Delivery delivery;
    delivery.pauseAfter = 2;
    delivery.pauseMs = static_cast<int>(3 * kEachReadMs);
    return delivery;
}

// Each of the answer's three reads waits up to the caller's time-out of its
// own: an answer whose parts each come within it is read whole; a read whose
// bytes do not come within it ends the command; a reply that does not open
// with its sync bytes is refused at once, however its noise comes.
TEST_F(SerialLockModule, EachReadOfTheAnswerHasTheCallersTimeOut) {
    using namespace std::chrono_literals;
    const DeliveryCase cases[] = {
        {"NoiseTrickle", NoiseTrickle(), RECEIVE_DATA_INVALID},
        {"AnswerStalledAfterItsSyncBytes", StalledAfterTheSyncBytes(), DEV_TIMEOUT},
    };
    settings_.timeout = kEachReadMs;
    size_t answers = 0;
    for (const DeliveryCase& c : cases) {
        ASSERT_EQ(connect(periphery::kSerialLockModule, &settings_), OK);
        device_->deliverNext(c.delivery);
        const auto start = std::chrono::steady_clock::now();
        const uint32_t rc = COSAPI_FPModule_ClearCOS(ctx_, &settings_);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(rc, c.rc) << c.name << " after " << took.count() << " ms";
        if (c.rc == RECEIVE_DATA_INVALID) {
            // Far below the seconds the device takes over it.
            EXPECT_LT(took, 1s) << c.name;
        }
        // The answer is out before the next connection drops what is left.
        ASSERT_TRUE(device_->waitForAnswers(++answers, 10000)) << c.name;
    }

    // The acknowledge of a clearing in its three parts (sync bytes, the
    // rest of the head, code and sum), each a pause after the one before
    // and the first a pause after the request: every part within the
    // caller's time-out, the whole answer half as long again.
    ASSERT_EQ(connect(periphery::kSerialLockModule, &settings_), OK);
    module_.failNext(locksim::Fault::Silent);
    const std::vector<Bytes> parts = {Hex("EF 01"), Hex("FF FF FF FF 07 00 03"), Hex("00 00 0A")};
    const size_t requestsBefore = requests().size();
    std::atomic<bool> written{true};
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (requests().size() == requestsBefore && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        for (const Bytes& part : parts) {
            std::this_thread::sleep_for(kPartPause);
            if (!port_->writeToHost(part)) written = false;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = COSAPI_FPModule_ClearCOS(ctx_, &settings_);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(rc, OK) << "the answer in three paused parts, after " << took.count() << " ms";
    EXPECT_GT(static_cast<uint64_t>(took.count()), kEachReadMs) << "the whole answer outlasts one read's limit";

    ASSERT_EQ(connect(periphery::kSerialLockModule, &settings_), OK);
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx_, &settings_), OK);
}

TEST_F(SerialLockModule, AcknowledgeCodesAreMapped) {
    module_.codeNext(0x01);
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx_, &settings_), COMMUNICATE_FAIL);
    module_.codeNext(0x10);
    EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx_, &settings_, 0, 0), DEV_STORAGE_ERROR);
    module_.codeNext(0x26);
    EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx_, &settings_, 57600, 0, 3, 0, 0), DEV_TIMEOUT);
}

TEST_F(SerialLockModule, PackagesPassThrough) {
    // A caller-built package gets its sum; the acknowledge comes back without.
    const Bytes clear = Hex("EF 01 FF FF FF FF 01 00 04 1A 01");
    uint8_t out[64];
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 1, clear.data(), clear.size(), out, &outLength), OK);
    EXPECT_EQ(lastPackage(), "EF 01 FF FF FF FF 01 00 04 1A 01 00 20");
    EXPECT_EQ(ToHex(Bytes(out, out + outLength)), "EF 01 FF FF FF FF 07 00 03 00");
    outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommand(ctx_, &settings_, clear.data(), clear.size(), out, &outLength), OK);
    EXPECT_EQ(outLength, 10u);

    // Raw bytes go as they are; the whole answer comes back.
    const Bytes raw = Hex("EF 01 FF FF FF FF 01 00 04 1A 01 00 20");
    outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 2, raw.data(), raw.size(), out, &outLength), OK);
    EXPECT_EQ(ToHex(Bytes(out, out + outLength)), "EF 01 FF FF FF FF 07 00 03 00 00 0A");
    outLength = 11;
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 2, raw.data(), raw.size(), out, &outLength), BUFFER_TOO_SMALL);
    EXPECT_EQ(outLength, 11u);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx_, &settings_, 3, raw.data(), raw.size(), out, &outLength), NOT_SUPPORTED);
}

// Two threads sending through one port: each command's write and read are
// taken together, so every thread reads the answer to its own package.
TEST_F(SerialLockModule, CommandsOfTwoThreadsNeverCross) {
    // Nothing here is silent: a generous read limit keeps a loaded machine
    // from passing for a crossing.
    settings_.timeout = 5000;
    _COSAPIContext* second = nullptr;
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = periphery::kSerialLockModule;
    std::strcpy(e.devName, portPath().c_str());
    ASSERT_EQ(COSAPI_Connect(&e, &settings_, &second), OK);
    std::atomic<int> crossed{0};
    std::atomic<int> failed{0};
    auto run = [&](_COSAPIContext* ctx, uint8_t first) {
        for (uint8_t i = 0; i < 8; ++i) {
            // Codes the module does not know come back named in the answer.
            const uint8_t code = static_cast<uint8_t>(first + i);
            const Bytes package = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, code};
            uint8_t out[64];
            size_t outLength = sizeof out;
            if (COSAPI_SendCommandEx(ctx, &settings_, 1, package.data(), package.size(), out, &outLength) != OK) {
                ++failed;
            } else if (outLength != 11 || out[10] != code) {
                ++crossed;
            }
        }
    };
    std::thread a(run, ctx_, 0x40);
    std::thread b(run, second, 0x80);
    a.join();
    b.join();
    COSAPI_DisConnect(second, nullptr);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(crossed.load(), 0);
}

struct LineCase {
    const char* name;
    _COSAPI_COSTYPE cosType;
    SerialPortSettings line;
    unsigned baud;
    bool twoStopBits;
    bool oddParity;
    bool rtsCts;
};

// The pseudo-terminal keeps eight data bits and no parity enable whatever is
// asked; speed, stop bits, odd parity and RTS/CTS read back as set.
const LineCase kLines[] = {
    {"LockModule57600", periphery::kSerialLockModule, {57600, 0, 3, 0, 0}, 57600, false, false, false},
    {"LockModule9600OddTwoStops", periphery::kSerialLockModule, {9600, 0, 3, 1, 1}, 9600, true, true, false},
    {"PlainModule115200", periphery::kSerialPlainModule, {115200, 0, 3, 0, 0}, 115200, false, false, false},
    {"PlainModuleRtsCts", periphery::kSerialPlainModule, {19200, 1, 3, 0, 0}, 19200, false, false, true},
    {"H634Loader115200", periphery::kSerialH634Loader, {115200, 0, 3, 0, 0}, 115200, false, false, false},
    {"H634Loader38400TwoStops", periphery::kSerialH634Loader, {38400, 0, 3, 0, 1}, 38400, true, false, false},
};

TEST_F(SerialLockModule, EachSerialKindIsListedAndConnectsAtItsLine) {
    size_t count = 0;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), OK);
    std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &count), OK);
    std::vector<_COSAPI_COSTYPE> onPort;
    for (size_t i = 0; i < count; ++i) {
        if (elements[i].devName == portPath()) onPort.push_back(elements[i].cosType);
    }
    for (const LineCase& c : kLines) {
        EXPECT_NE(std::find(onPort.begin(), onPort.end(), c.cosType), onPort.end()) << c.name;
        _cosDeviceContext settings{};
        settings.serialSettings = c.line;
        ASSERT_EQ(connect(c.cosType, &settings), OK) << c.name;
        termios line{};
        ASSERT_TRUE(port_->lineSettings(&line)) << c.name;
        EXPECT_EQ(periphery::BaudOf(line), c.baud) << c.name;
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.name;
        EXPECT_EQ((line.c_cflag & PARODD) != 0, c.oddParity) << c.name;
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts) << c.name;
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.name;
    }
}

}  // namespace
