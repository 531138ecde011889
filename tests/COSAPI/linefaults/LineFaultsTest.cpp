// A real line's faults on every transport whose answers come as a stream:
// the door-lock module's packages, the plain serial exchange and the module
// frames on a serial line, and APDUs through a CCID reader. Each simulated
// device answers a command with an answer that names it, so a test can tell
// whose answer a command got. After an answer that came when its command had
// already given up, after noise and after a pause inside an answer, every
// later command gets its own answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/ProtocalParam_CCIDKey.h"
#include "sim/card/SimCard.h"
#include "sim/ccid/CcidReader.h"
#include "sim/lock/LockModule.h"
#include "sim/module/tty/ScriptedLine.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/tty/LineDevice.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

constexpr uint32_t kSerialDevType = 20;
constexpr uint32_t kCcidDevType = 13;
// The caller's time-out, which one answer's reads share; a late answer comes
// well after it (and within the wait for an owed answer, twice it), a pause
// well inside it, with room left for a busy machine (and far longer than a
// byte's time on the line).
constexpr uint64_t kReadLimitMs = 600;
constexpr int kLateMs = 1000;
constexpr int kPauseMs = 150;
// How long a test waits for the simulated device to have sent its answer.
constexpr int kSettleMs = 3000;
// Noise before an answer, with false starts of both sync sequences.
const Bytes kNoise = {0x00, 0x55, 0xEF, 0x13, 0xEF};

enum class LineFault {
    Late,       // the answer comes after its command gave up
    IdleNoise,  // bytes on the line before the command is written
    Noise,      // bytes before the answer
    Pause,      // the answer stops for a while after its first bytes
};

const char* NameOf(LineFault fault) {
    switch (fault) {
        case LineFault::Late: return "late answer";
        case LineFault::IdleNoise: return "noise on the idle line";
        case LineFault::Noise: return "noise before the answer";
        case LineFault::Pause: return "pause inside the answer";
    }
    return "";
}

// One transport with its simulated device. send() runs command `tag` and
// stores the tag its answer names.
class Rig {
public:
    virtual ~Rig() = default;
    virtual uint32_t send(uint8_t tag, uint8_t* named) = 0;
    // Shapes the next answer; false when the transport cannot carry the fault.
    virtual bool shapeNext(LineFault fault) = 0;
    // Waits until the device sent every answer it owes.
    virtual bool settle() = 0;
    // The code a command that gave up returns.
    virtual uint32_t timeoutCode() const { return DEV_TIMEOUT; }
    // The code of a command whose answer came behind noise (OK: the
    // answer was found behind it).
    virtual uint32_t noiseCode() const { return OK; }
};

_cosDeviceContext LineSettings() {
    _cosDeviceContext settings{};
    settings.serialSettings = {57600, 0, 3, 0, 0};
    settings.timeoutValid = 1;
    settings.timeout = kReadLimitMs;
    return settings;
}

// The serial rigs: one emulated port, a connection to it through the
// serial transport.
class SerialRig : public Rig {
protected:
    bool open() {
        if (!simtty::TtyTestbed::inMockEnvironment()) return false;
        // A port of the rig's own: nothing an earlier case left owed on it.
        m_port = m_testbed.addUsbSerialPort(simtty::FreshUsbPortName());
        if (m_port == nullptr) return false;
        DeviceIoEnumRecord record{};
        record.devType = kSerialDevType;
        std::strcpy(record.path, m_port->devNode().c_str());
        return DeviceIo_Connect_Ex(&record, &m_settings, &m_handle) == 0;
    }
    ~SerialRig() override {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }

    // What shapeNext hands the device for a serial fault.
    std::optional<simtty::Delivery> deliveryFor(LineFault fault, bool framed) {
        simtty::Delivery delivery;
        switch (fault) {
            case LineFault::Late:
                delivery.lateMs = kLateMs;
                break;
            case LineFault::IdleNoise:
                m_port->writeToHost(kNoise);
                return std::nullopt;
            case LineFault::Noise:
                if (!framed) return std::nullopt;
                delivery.noise = kNoise;
                break;
            case LineFault::Pause:
                delivery.pauseAfter = 3;
                delivery.pauseMs = kPauseMs;
                break;
        }
        return delivery;
    }

    simtty::TtyTestbed m_testbed;
    simtty::TtyPort* m_port = nullptr;
    _cosDeviceContext m_settings = LineSettings();
    DeviceIoHandle* m_handle = nullptr;
    size_t m_answersOwed = 0;
};

// The door-lock module: a command package whose code it does not know is
// acknowledged with "failed" and the code named after it.
class LockRig : public SerialRig {
public:
    bool start() {
        if (!open()) return false;
        m_device = std::make_unique<simtty::LineDevice>(*m_port, locksim::LockModule::packageLength,
                                                        [this](const Bytes& p) { return m_module.handlePackage(p); });
        return true;
    }
    uint32_t send(uint8_t tag, uint8_t* named) override {
        ++m_answersOwed;
        static const uint8_t kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        CmdSet_LockModule request;
        uint32_t rc = request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAddress, tag, nullptr, 0);
        if (rc != OK) return rc;
        CmdSet_LockModule reply;
        rc = m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &request, &reply);
        if (rc != OK) return rc;
        if (reply.m_packageType != CmdSet_LockModule::PACKAGE_ACKNOWLEDGE || reply.m_bytes.size() != 1) {
            return RECEIVE_DATA_INVALID;
        }
        *named = reply.m_bytes[0];
        return OK;
    }
    bool shapeNext(LineFault fault) override {
        if (fault == LineFault::Noise) {
            m_module.failNext(locksim::Fault::Noise);
            return true;
        }
        const std::optional<simtty::Delivery> delivery = deliveryFor(fault, true);
        if (delivery) m_device->deliverNext(*delivery);
        return true;
    }
    bool settle() override { return m_device->waitForAnswers(m_answersOwed, kSettleMs); }
    // A package must open with its sync bytes.
    uint32_t noiseCode() const override { return RECEIVE_DATA_INVALID; }

private:
    locksim::LockModule m_module;
    std::unique_ptr<simtty::LineDevice> m_device;
    BaseAPIEx_SerialLockFPModule m_exchange;
};

// A plain serial device: two-byte requests 7E tag, four-byte answers
// A5 tag ~tag 5A.
class PlainRig : public SerialRig {
public:
    static constexpr size_t kAnswerBytes = 4;

    bool start() {
        if (!open()) return false;
        m_device = std::make_unique<simtty::LineDevice>(
            *m_port, [](const Bytes& pending) -> size_t { return pending.size() >= 2 ? 2 : 0; },
            [](const Bytes& request) -> std::optional<Bytes> {
                if (request[0] != 0x7E) return std::nullopt;
                return Bytes{0xA5, request[1], static_cast<uint8_t>(~request[1]), 0x5A};
            });
        return true;
    }
    uint32_t send(uint8_t tag, uint8_t* named) override {
        ++m_answersOwed;
        const uint8_t bytes[] = {0x7E, tag};
        CmdSet_BinStream request;
        uint32_t rc = request.compose(bytes, sizeof bytes);
        if (rc != OK) return rc;
        CmdSet_BinStream reply;
        rc = reply.resetInData();
        if (rc != OK) return rc;
        reply.m_inDataLen = kAnswerBytes;
        rc = m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &request, &reply);
        if (rc != OK) return rc;
        const uint8_t* a = reply.m_inData;
        if (reply.m_inDataLen != kAnswerBytes || a[0] != 0xA5 || a[2] != static_cast<uint8_t>(~a[1]) ||
            a[3] != 0x5A) {
            return RECEIVE_DATA_INVALID;
        }
        *named = a[1];
        return OK;
    }
    bool shapeNext(LineFault fault) override {
        // Bytes before an answer with no frame are the answer's own.
        if (fault == LineFault::Noise) return false;
        const std::optional<simtty::Delivery> delivery = deliveryFor(fault, false);
        if (delivery) m_device->deliverNext(*delivery);
        return true;
    }
    bool settle() override { return m_device->waitForAnswers(m_answersOwed, kSettleMs); }

private:
    std::unique_ptr<simtty::LineDevice> m_device;
    BaseAPIEx_SerialSimple m_exchange;
};

// A device of module frames: each command frame is answered with status 00
// and the command byte as data.
class ModuleRig : public SerialRig {
public:
    bool start() {
        if (!open()) return false;
        m_module = std::make_unique<modulesim::TtyModule>(*m_port, [](const Bytes& frame) {
            modulesim::EngineReply reply;
            reply.body = modulesim::lineReply(0x00, {frame.size() > 8 ? frame[8] : uint8_t{0}});
            return reply;
        });
        return true;
    }
    uint32_t send(uint8_t tag, uint8_t* named) override {
        ++m_answersOwed;
        CmdSet_SModule request;
        uint32_t rc = request.compose(tag, nullptr, 0);
        if (rc != OK) return rc;
        CmdSet_SModule reply;
        rc = reply.resetInData();
        if (rc != OK) return rc;
        rc = m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &request, &reply);
        if (rc != OK) return rc;
        if (reply.m_status != 0x00 || reply.m_inDataLen != 1) return RECEIVE_DATA_INVALID;
        *named = reply.m_inData[0];
        return OK;
    }
    bool shapeNext(LineFault fault) override {
        const std::optional<simtty::Delivery> delivery = deliveryFor(fault, true);
        if (delivery) m_module->deliverNext(*delivery);
        return true;
    }
    bool settle() override { return m_module->waitForAnswers(m_answersOwed, kSettleMs); }

private:
    std::unique_ptr<modulesim::TtyModule> m_module;
    BaseAPIEx_SerialFPModule m_exchange;
};

// A card behind a CCID reader: the command 80 CA tag 00 01 is answered with
// the tag and 90 00.
class CcidRig : public Rig {
public:
    static constexpr uint8_t kInsTag = 0xCA;

    bool start() {
        if (!m_testbed.InMockEnvironment()) return false;
        cardsim::CardConfig config;
        config.applet = [](const Bytes& apdu) -> std::optional<Bytes> {
            if (apdu.size() < 4 || apdu[1] != kInsTag) return std::nullopt;
            return Bytes{apdu[2], 0x90, 0x00};
        };
        m_reader = std::make_unique<ccidsim::CcidReader>(m_testbed, ccidsim::ReaderConfig{},
                                                         std::make_shared<cardsim::SimCard>(config));
        DeviceIoEnumRecord record{};
        record.devType = kCcidDevType;
        const std::string path = m_reader->listedName(0);
        std::strncpy(record.path, path.c_str(), sizeof record.path - 1);
        if (DeviceIo_Connect_Ex(&record, &m_settings, &m_handle) != 0) return false;
        uint8_t atr[64];
        uint64_t atrLength = sizeof atr;
        return m_exchange.resetReader(m_handle, &m_settings, atr, &atrLength) == OK;
    }
    ~CcidRig() override {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }
    uint32_t send(uint8_t tag, uint8_t* named) override {
        CmdSet_UKey request;
        uint32_t rc = request.compose(0x80, kInsTag, tag, 0x00, 1);
        if (rc != OK) return rc;
        CmdSet_UKey reply;
        rc = reply.resetInData();
        if (rc != OK) return rc;
        ProtocalParam_CCIDKey param;
        rc = m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, &param, &request, &reply);
        if (rc != OK) return rc;
        if (reply.m_sw != 0x9000 || reply.m_inDataLen != 1) return RECEIVE_DATA_INVALID;
        *named = reply.m_inData[0];
        return OK;
    }
    bool shapeNext(LineFault fault) override {
        switch (fault) {
            case LineFault::Late:
                m_reader->injectFault({ccidsim::Fault::Kind::Late, 1, milliseconds(kLateMs)});
                m_lateUntil = std::chrono::steady_clock::now() + milliseconds(kLateMs);
                return true;
            case LineFault::Pause:
                // The head and the first data byte, then the rest.
                m_reader->injectFault({ccidsim::Fault::Kind::Pause, 1, milliseconds(kPauseMs), 11});
                return true;
            default:
                return false;
        }
    }
    // A late answer is queued when its command comes; it is due then.
    bool settle() override {
        std::this_thread::sleep_until(m_lateUntil + milliseconds(50));
        return true;
    }
    uint32_t timeoutCode() const override { return COSCommon_DeviceIoRetConvert(0x80000013u); }

private:
    usbsim::Testbed m_testbed;
    std::unique_ptr<ccidsim::CcidReader> m_reader;
    _cosDeviceContext m_settings = LineSettings();
    DeviceIoHandle* m_handle = nullptr;
    BaseAPIEx_CCIDKey m_exchange;
    std::chrono::steady_clock::time_point m_lateUntil{};
};

enum class Transport { LockModule, PlainSerial, SerialModule, Ccid };

std::unique_ptr<Rig> MakeRig(Transport transport) {
    switch (transport) {
        case Transport::LockModule: {
            auto rig = std::make_unique<LockRig>();
            return rig->start() ? std::move(rig) : nullptr;
        }
        case Transport::PlainSerial: {
            auto rig = std::make_unique<PlainRig>();
            return rig->start() ? std::move(rig) : nullptr;
        }
        case Transport::SerialModule: {
            auto rig = std::make_unique<ModuleRig>();
            return rig->start() ? std::move(rig) : nullptr;
        }
        case Transport::Ccid: {
            auto rig = std::make_unique<CcidRig>();
            return rig->start() ? std::move(rig) : nullptr;
        }
    }
    return nullptr;
}

class LineFaults : public ::testing::TestWithParam<Transport> {};

TEST_P(LineFaults, EveryCommandAfterAFaultGetsItsOwnAnswer) {
    const std::unique_ptr<Rig> rig = MakeRig(GetParam());
    ASSERT_NE(rig, nullptr);
    uint8_t tag = 0x40;
    uint8_t named = 0;
    ASSERT_EQ(rig->send(tag, &named), OK);
    EXPECT_EQ(named, tag);

    for (const LineFault fault : {LineFault::Late, LineFault::IdleNoise, LineFault::Noise, LineFault::Pause}) {
        if (!rig->shapeNext(fault)) continue;
        ++tag;
        named = 0;
        const uint32_t rc = rig->send(tag, &named);
        if (fault == LineFault::Late) {
            EXPECT_EQ(rc, rig->timeoutCode()) << NameOf(fault);
            // The answer nobody waits for any more is on its way.
            ASSERT_TRUE(rig->settle()) << NameOf(fault);
        } else if (fault == LineFault::Noise && rig->noiseCode() != OK) {
            EXPECT_EQ(rc, rig->noiseCode()) << NameOf(fault);
            // The refused answer's rest is out before the next command.
            ASSERT_TRUE(rig->settle()) << NameOf(fault);
        } else {
            EXPECT_EQ(rc, OK) << NameOf(fault);
            EXPECT_EQ(named, tag) << NameOf(fault);
        }
        for (int i = 0; i < 3; ++i) {
            ++tag;
            named = 0;
            EXPECT_EQ(rig->send(tag, &named), OK) << "command " << i + 1 << " after the " << NameOf(fault);
            EXPECT_EQ(named, tag) << "command " << i + 1 << " after the " << NameOf(fault);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, LineFaults,
                         ::testing::Values(Transport::LockModule, Transport::PlainSerial, Transport::SerialModule,
                                           Transport::Ccid),
                         [](const ::testing::TestParamInfo<Transport>& param) -> std::string {
                             switch (param.param) {
                                 case Transport::LockModule: return "LockModule";
                                 case Transport::PlainSerial: return "PlainSerial";
                                 case Transport::SerialModule: return "SerialModule";
                                 case Transport::Ccid: return "Ccid";
                             }
                             return "Unknown";
                         });

}  // namespace
