// On every link whose frames carry no tag (vendor-class module frames, HID
// report trains, the serial lines of the lock module, a plain device and a
// device of module frames, the message channel), a
// command that failed leaves its answer owed, and no later command is ever
// handed it, however late it comes within the window (twice the failed
// command's time-out): the next command is sent at once, through the
// library's exchange objects and real transports, to simulated devices that
// answer in order with a reply naming the command. A failure is allowed
// after a fault, wrong data never.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "COSAPI/lateanswers/LinkCommands.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/LocalChannelRows.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_LockModuleBin.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/RecvParser_SModule.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/ProtocalParam_WBFKey.h"
#include "bridge/MessageBridge.h"
#include "sim/lock/LockModule.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/hid/HidModule.h"
#include "sim/module/tty/ScriptedLine.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/LineDevice.h"
#include "sim/tty/TtyTestbed.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The caller's time-out of a faulted command whose answer comes (late, or
// wrong); twice it is the window an owed answer gets. A late answer comes
// half a time-out or one after the failure: room for a caller held up
// before its next command, and a time-out or more before the window ends,
// room for a device held up on a crowded machine.
constexpr uint64_t kTimeoutMs = 1000;
// The slack of a bound whose fault would cost seconds.
constexpr uint64_t kCrowdSlackMs = 2000;
// The caller's time-out of a command whose answer never comes, and the
// window it gives: the next command waits it out from the failure. A window
// twice as long waits twice that, which the slack stays well short of.
constexpr uint64_t kLostTimeOutMs = 1500;
constexpr uint64_t kLostWindowMs = 2 * kLostTimeOutMs;
static_assert(kCrowdSlackMs < kLostWindowMs);
// The caller's time-out of the commands around the faulted one, whose
// device answers at once: room for a crowded machine, never waited out.
constexpr uint64_t kAnsweredTimeOutMs = 5000;
constexpr size_t kCommands = 4;
// Module commands with replies of their own: firmware version, product
// information, enrolment press count, module data.
const Bytes kModuleCommands = {0xA9, 0xA7, 0xB7, 0xFC};
// A transfer of junk, the size of a short module answer.
const Bytes kJunk(32, 0x3C);
// The serial lock module and the channel's peer take time over each answer.
constexpr int kLockAnswerMs = 30;
constexpr auto kPeerAnswerTime = 20ms;

enum class Fault {
    Late,           // the answer comes lateBy after the command
    Lost,           // the answer never comes
    Junk,           // a 32-byte transfer before the answer
    LateReconnect,  // late, and the caller connects anew at once
    // An earlier connection left an answer unread: it waits when the
    // caller connects anew, and the new connection's first command follows.
    WaitingAtConnect,
    Refused,            // a whole reply the exchange refuses
    CutShort,           // an answer shorter than the caller's room
    RefusedThenAnswer,  // a short reply refused, the answer kAnswerAfterRefusal later
};

// After a refused reply, the real answer comes this much later.
constexpr int kAnswerAfterRefusalMs = 150;
simtty::Delivery AnswerAfterRefusal(size_t refusedBytes) {
    simtty::Delivery delivery;
    delivery.pauseAfter = refusedBytes;
    delivery.pauseMs = kAnswerAfterRefusalMs;
    return delivery;
}

_cosDeviceContext Settings() {
    _cosDeviceContext s{};
    s.serialSettings = {57600, 0, 3, 0, 0};
    s.timeoutValid = 1;
    s.timeout = kTimeoutMs;
    return s;
}

// One link to one simulated device, behind the exchange that drives it.
class Link {
public:
    virtual ~Link() { disconnect(); }
    // Command i of the device's four; its reply.
    virtual uint32_t send(size_t i, Bytes* reply) = 0;
    // Shapes the answer to the next command; false when the link has no such fault.
    virtual bool arm(Fault fault, milliseconds lateBy) = 0;
    // Reads of the device's answers counted at the simulator; -1 where it
    // cannot count them.
    virtual int reads() { return -1; }
    // Holds the host's output as the device's flow control does, until
    // resumed; false where the link cannot.
    virtual bool holdOutput() { return false; }
    virtual bool resumeOutput() { return false; }
    // Commands that reached the device; -1 where it cannot count them.
    virtual int commandsReceived() const { return -1; }
    // The caller's time-out of the commands from now on; none for 0.
    void useCallersTimeOut(uint64_t ms) {
        m_settings.timeoutValid = ms != 0 ? 1 : 0;
        m_settings.timeout = ms;
    }
    // A new connection to the same device, as the service makes after a time-out.
    bool reconnect() {
        disconnect();
        const int before = reads();
        const bool connected = connect();
        m_readsAtConnect = before < 0 ? -1 : reads() - before;
        return connected;
    }
    // Reads of the device's answers that the last reconnect made; -1 where
    // they cannot be counted.
    int readsAtConnect() const { return m_readsAtConnect; }

protected:
    bool connect() {
        DeviceIoEnumRecord record{};
        record.devType = m_devType;
        std::snprintf(record.path, sizeof record.path, "%s", m_path.c_str());
        return DeviceIo_Connect_Ex(&record, &m_settings, &m_handle) == DeviceIoRet::OK;
    }
    void disconnect() {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_handle = nullptr;
    }
    uint32_t m_devType = 0;
    std::string m_path;
    _cosDeviceContext m_settings = Settings();
    DeviceIoHandle* m_handle = nullptr;
    int m_readsAtConnect = -1;
};

int UsbReads(usbsim::Device& device) {
    const usbsim::DeviceCounters counters = device.Counters();
    return counters.inServed + counters.discards;
}

// The module on the vendor-class transport (device type 117).
class VendorLink : public Link {
public:
    bool start() {
        m_devType = 117;
        m_path = m_usb.pathName();
        return connect();
    }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_WBFKey param;
        return lateanswers::SendModuleCommand(m_exchange, m_handle, &m_settings, &param, kModuleCommands[i], reply);
    }
    bool arm(Fault fault, milliseconds lateBy) override {
        if (fault == Fault::Late || fault == Fault::LateReconnect) m_usb.answerNextLate(lateBy);
        if (fault == Fault::Lost) m_usb.loseNextAnswer();
        if (fault == Fault::Junk) m_usb.answerNextAfterJunk(kJunk);
        if (fault == Fault::WaitingAtConnect) {
            // On its way at once: the module keeps it for whoever reads next.
            m_usb.answerNextLate(1ms);
            ProtocalParam_WBFKey param;
            CmdSet_SModule request;
            request.compose(kModuleCommands[1], nullptr, 0);
            if (m_exchange.sendOutput(m_handle, &m_settings, nullptr, nullptr, &param, &request) != OK) return false;
            return reconnect();
        }
        return true;
    }
    int reads() override { return UsbReads(m_usb.device()); }

private:
    usbsim::Testbed m_testbed;
    modulesim::ModuleEngine m_engine{modulesim::ModuleConfig::kvz7081()};
    // On a bus of the link's own: nothing an earlier case left owed on its path.
    modulesim::UsbModule m_usb{m_testbed, m_engine, usbsim::FreshBus()};
    BaseAPIEx_WBFKey m_exchange;
};

// The module behind HID report trains (device type 29).
class HidLink : public Link {
public:
    bool start() {
        m_devType = 29;
        m_path = m_module.pathName();
        m_exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>(m_path.c_str()), m_path.size());
        return connect();
    }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_HIDKey param;
        return lateanswers::SendModuleCommand(m_exchange, m_handle, &m_settings, &param, kModuleCommands[i], reply);
    }
    bool arm(Fault fault, milliseconds lateBy) override {
        if (fault == Fault::Late || fault == Fault::LateReconnect) m_module.reports().answerNextLate(lateBy);
        if (fault == Fault::Lost) m_module.reports().loseNextAnswer();
        if (fault == Fault::WaitingAtConnect) {
            ProtocalParam_HIDKey param;
            CmdSet_SModule request;
            request.compose(kModuleCommands[1], nullptr, 0);
            uint8_t frame[256];
            uint64_t frameLen = sizeof frame;
            if (m_exchange.protocal()->wrapCmd(nullptr, &param, &request, frame, &frameLen) != OK) return false;
            if (m_exchange.write_report(m_handle, &m_settings, &param, frame, frameLen) != OK) return false;
            return reconnect();
        }
        return fault != Fault::Junk;
    }
    int reads() override { return UsbReads(m_module.device()); }

private:
    usbsim::Testbed m_testbed;
    modulesim::ModuleEngine m_engine{modulesim::ModuleConfig::kvz7081()};
    // On a bus of the link's own: nothing an earlier case left owed on its path.
    modulesim::HidModule m_module{m_testbed, m_engine, usbsim::FreshBus()};
    BaseAPIEx_HIDKey m_exchange;
};

// A link whose device knows two faults: an answer late by some time, or
// one that never comes; some also a faulty reply.
class LateOrLostLink : public Link {
public:
    bool arm(Fault fault, milliseconds lateBy) override {
        if (fault == Fault::Lost) {
            loseNextAnswer();
        } else if (fault == Fault::Late || fault == Fault::LateReconnect) {
            answerNextLate(lateBy);
        } else {
            return armFaultyReply(fault);
        }
        return true;
    }

protected:
    virtual void loseNextAnswer() = 0;
    virtual void answerNextLate(milliseconds lateBy) = 0;
    virtual bool armFaultyReply(Fault /*fault*/) { return false; }
};

// The serial links: one emulated port, a connection through the serial
// transport (device type 20).
class SerialLink : public LateOrLostLink {
protected:
    bool openPort() {
        if (!simtty::TtyTestbed::inMockEnvironment()) return false;
        // A port of the link's own: nothing an earlier case left owed on it.
        m_port = m_testbed.addUsbSerialPort(simtty::FreshUsbPortName());
        if (m_port == nullptr) return false;
        m_devType = 20;
        m_path = m_port->devNode();
        return connect();
    }
    bool holdOutput() override { return m_port->holdHostOutput(); }
    bool resumeOutput() override { return m_port->resumeHostOutput(); }
    static simtty::Delivery lateBy(milliseconds late) {
        simtty::Delivery delivery;
        delivery.lateMs = static_cast<int>(late.count());
        return delivery;
    }

    simtty::TtyTestbed m_testbed;
    simtty::TtyPort* m_port = nullptr;
};

// A plain serial device: 7E tag is answered A5 tag ~tag 5A, read as the
// caller's room of four bytes.
class PlainLink : public SerialLink {
public:
    static constexpr size_t kAnswerBytes = 4;

    bool start() {
        if (!openPort()) return false;
        m_device = std::make_unique<simtty::LineDevice>(
            *m_port, [](const Bytes& pending) -> size_t { return pending.size() >= 2 ? 2 : 0; },
            [this](const Bytes& request) -> std::optional<Bytes> {
                if (request[0] != 0x7E || m_loseNext.exchange(false)) return std::nullopt;
                if (m_cutNext.exchange(false)) return Bytes{0xA5, request[1]};
                return Bytes{0xA5, request[1], static_cast<uint8_t>(~request[1]), 0x5A};
            });
        return true;
    }
    ~PlainLink() override {
        m_device.reset();
        disconnect();
    }
    uint32_t send(size_t i, Bytes* reply) override {
        return lateanswers::SendBytes<ProtocalParam_SerialSimple>(
            m_exchange, m_handle, &m_settings, nullptr, {0x7E, static_cast<uint8_t>(0x40 + i)}, kAnswerBytes, reply);
    }
    int commandsReceived() const override { return static_cast<int>(m_device->requests().size()); }

protected:
    void loseNextAnswer() override { m_loseNext = true; }
    void answerNextLate(milliseconds late) override { m_device->deliverNext(lateBy(late)); }
    bool armFaultyReply(Fault fault) override {
        if (fault != Fault::CutShort) return false;
        m_cutNext = true;
        return true;
    }

private:
    std::atomic<bool> m_loseNext{false};
    std::atomic<bool> m_cutNext{false};
    std::unique_ptr<simtty::LineDevice> m_device;
    BaseAPIEx_SerialSimple m_exchange;
};

// A device of module frames on a serial line: each command frame is
// answered with status 00 and the command byte as data. Commands go as
// module commands, or (frames) as frames the caller built, whose reply is
// the whole frame without its CRC.
class ModuleLineLink : public SerialLink {
public:
    explicit ModuleLineLink(bool frames = false) : m_frames(frames) {}
    bool start() {
        if (!openPort()) return false;
        m_module = std::make_unique<modulesim::TtyModule>(*m_port, [this](const Bytes& frame) {
            modulesim::EngineReply reply;
            const uint8_t code = frame.size() > 8 ? frame[8] : uint8_t{0};
            if (code == m_slowCode) {
                ++m_slowAsked;
                std::this_thread::sleep_for(milliseconds(m_slowMs));
            }
            if (m_loseNext.exchange(false)) {
                reply.silent = true;
                return reply;
            }
            reply.body = modulesim::lineReply(0x00, {code});
            // A frame without payload first.
            if (m_shortFirst.exchange(false)) reply.body = modulesim::concat(modulesim::lineFrame({}), reply.body);
            return reply;
        });
        return true;
    }
    ~ModuleLineLink() override {
        m_module.reset();
        disconnect();
    }
    uint32_t send(size_t i, Bytes* reply) override {
        if (m_frames) {
            return lateanswers::SendModuleFrame<ProtocalParam_SerialFPModule>(m_exchange, m_handle, &m_settings,
                                                                              nullptr, code(i), reply);
        }
        return lateanswers::SendModuleCommand<ProtocalParam_SerialFPModule>(m_exchange, m_handle, &m_settings, nullptr,
                                                                            code(i), reply);
    }
    // Command i through the exchange's retrying form.
    uint32_t sendRetrying(size_t i, Bytes* reply) {
        RecvParser_SModule parser;
        return lateanswers::SendModuleCommand<ProtocalParam_SerialFPModule>(m_exchange, m_handle, &m_settings, nullptr,
                                                                            code(i), reply, &parser);
    }
    // Command i is answered only after this long, each time it is asked;
    // how often it was asked.
    void answerSlowly(size_t i, milliseconds time) {
        m_slowMs = static_cast<int>(time.count());
        m_slowCode = code(i);
    }
    int slowCommandsAsked() const { return m_slowAsked; }

protected:
    void loseNextAnswer() override { m_loseNext = true; }
    void answerNextLate(milliseconds late) override { m_module->deliverNext(lateBy(late)); }
    bool armFaultyReply(Fault fault) override {
        if (fault != Fault::RefusedThenAnswer) return false;
        m_shortFirst = true;
        m_module->deliverNext(AnswerAfterRefusal(modulesim::lineFrame({}).size()));
        return true;
    }

private:
    static uint8_t code(size_t i) { return static_cast<uint8_t>(0x40 + i); }

    const bool m_frames;
    std::atomic<bool> m_loseNext{false};
    std::atomic<bool> m_shortFirst{false};
    std::atomic<int> m_slowMs{0};
    std::atomic<int> m_slowCode{-1};  // none
    std::atomic<int> m_slowAsked{0};
    std::unique_ptr<modulesim::TtyModule> m_module;
    BaseAPIEx_SerialFPModule m_exchange;
};

// The door-lock module on a serial line (COS type 159's exchange), taking
// kLockAnswerMs over each answer. A command package whose code it does not
// know is acknowledged "failed" with the code named after it. Commands go as
// command packages, or (packages) as packages the caller built, whose reply
// is the whole package without its sum.
class LockLink : public SerialLink {
public:
    explicit LockLink(bool packages = false) : m_packages(packages) {}
    bool start() {
        if (!openPort()) return false;
        m_exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>(m_path.c_str()), m_path.size());
        m_device = std::make_unique<simtty::LineDevice>(
            *m_port, locksim::LockModule::packageLength, [this](const Bytes& p) -> std::optional<Bytes> {
                std::optional<Bytes> answer = m_module.handlePackage(p);
                if (answer && m_shortFirst.exchange(false)) answer = modulesim::concat(kShortPackage, *answer);
                return answer;
            });
        m_device->takeTimePerAnswer(kLockAnswerMs);
        return true;
    }
    ~LockLink() override {
        m_device.reset();
        disconnect();
    }
    uint32_t send(size_t i, Bytes* reply) override {
        if (m_packages) {
            const uint8_t code = static_cast<uint8_t>(0x40 + i);
            return lateanswers::SendBytes<ProtocalParam_SerialLockFPModule, CmdSet_LockModuleBin>(
                m_exchange, m_handle, &m_settings, nullptr, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, code},
                std::nullopt, reply);
        }
        static const uint8_t kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        CmdSet_LockModule request;
        uint32_t rc = request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAddress,
                                              static_cast<uint8_t>(0x40 + i), nullptr, 0);
        if (rc != OK) return rc;
        CmdSet_LockModule answer;
        rc = m_exchange.sendCommand(m_handle, &m_settings, nullptr, nullptr, nullptr, &request, &answer);
        if (rc == OK) {
            reply->assign({static_cast<uint8_t>(answer.m_packageType)});
            reply->insert(reply->end(), answer.m_bytes.begin(), answer.m_bytes.end());
        }
        return rc;
    }
    int commandsReceived() const override { return static_cast<int>(m_device->requests().size()); }

protected:
    void loseNextAnswer() override { m_module.failNext(locksim::Fault::Silent); }
    void answerNextLate(milliseconds late) override { m_device->deliverNext(lateBy(late)); }
    bool armFaultyReply(Fault fault) override {
        if (fault == Fault::Refused) {
            m_module.failNext(locksim::Fault::BadSum);
            return true;
        }
        if (fault != Fault::RefusedThenAnswer) return false;
        m_shortFirst = true;
        m_device->deliverNext(AnswerAfterRefusal(kShortPackage.size()));
        return true;
    }

private:
    // An acknowledge whose length names no code byte: ten bytes in all.
    inline static const Bytes kShortPackage = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x01, 0x08};

    const bool m_packages;
    std::atomic<bool> m_shortFirst{false};
    locksim::LockModule m_module;
    std::unique_ptr<simtty::LineDevice> m_device;
    BaseAPIEx_SerialLockFPModule m_exchange;
};

// A peer behind the message channel (device type 40's transport), taking
// kPeerAnswerTime over each answer: 51 tag is answered A1 tag 90 00. It
// answers in order: a late answer holds up the answers after it.
class ChannelLink : public LateOrLostLink {
public:
    bool start() {
        if (DeviceIo_AddLocalChannelRows() != DeviceIoRet::OK) return false;
        m_devType = kDevTypeCCoreTF;
        m_path = m_bridge.path();
        m_bridge.takeTimePerAnswer(kPeerAnswerTime);
        return connect();
    }
    uint32_t send(size_t i, Bytes* reply) override {
        return lateanswers::SendBytes<ProtocalParam_CCore>(
            m_exchange, m_handle, &m_settings, nullptr, {0x51, static_cast<uint8_t>(0x40 + i)}, std::nullopt, reply);
    }

protected:
    void loseNextAnswer() override { m_bridge.loseNextAnswer(); }
    void answerNextLate(milliseconds lateBy) override { m_lateByMs = static_cast<int>(lateBy.count()); }

private:
    std::atomic<int> m_lateByMs{0};
    simbridge::MessageBridge m_bridge{[this](const Bytes& request) -> std::vector<Bytes> {
        if (request.size() != 2 || request[0] != 0x51) return {};
        if (const int late = m_lateByMs.exchange(0); late > 0) std::this_thread::sleep_for(milliseconds(late));
        return {{0xA1, request[1], 0x90, 0x00}};
    }};
    BaseAPIEx_CCore m_exchange;
};

// LockPackages and ModuleLineFrames: the same devices, sent what the caller built.
enum class Kind { Vendor, Hid, Lock, LockPackages, Plain, ModuleLine, ModuleLineFrames, Channel };

// A started link of type T; none where it cannot start.
template <typename T, typename... Args>
std::unique_ptr<T> Started(Args... args) {
    auto link = std::make_unique<T>(args...);
    return link->start() ? std::move(link) : nullptr;
}

std::unique_ptr<Link> MakeLink(Kind kind) {
    switch (kind) {
        case Kind::Vendor: return Started<VendorLink>();
        case Kind::Hid: return Started<HidLink>();
        case Kind::Lock: return Started<LockLink>();
        case Kind::LockPackages: return Started<LockLink>(true);
        case Kind::Plain: return Started<PlainLink>();
        case Kind::ModuleLine: return Started<ModuleLineLink>();
        case Kind::ModuleLineFrames: return Started<ModuleLineLink>(true);
        case Kind::Channel: return Started<ChannelLink>();
    }
    return nullptr;
}

struct Case {
    const char* name;
    Kind kind;
    Fault fault;
    uint64_t lateByMs;  // Late and LateReconnect
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OwedAnswerTable : public ::testing::TestWithParam<Case> {};

TEST_P(OwedAnswerTable, NoLaterCommandGetsTheFailedCommandsAnswer) {
    const Case& c = GetParam();
    const std::unique_ptr<Link> link = MakeLink(c.kind);
    ASSERT_NE(link, nullptr);

    // The replies of the four commands on a healthy link, and its reads,
    // counted after the connection's first command (which first drops what
    // already waits).
    std::vector<Bytes> own(kCommands);
    link->useCallersTimeOut(kAnsweredTimeOutMs);
    ASSERT_EQ(link->send(0, &own[0]), OK) << "first command";
    const int readsBefore = link->reads();
    for (size_t i = 0; i < kCommands; ++i) ASSERT_EQ(link->send(i, &own[i]), OK) << i;
    const int healthyReads = link->reads() - readsBefore;
    for (size_t i = 1; i < kCommands; ++i) ASSERT_NE(own[i], own[i - 1]);

    // Only the faulted command has the short time-out that sets the window;
    // the commands after it wait for what it owes by that window alone.
    link->useCallersTimeOut(c.fault == Fault::Lost ? kLostTimeOutMs : kTimeoutMs);
    ASSERT_TRUE(link->arm(c.fault, milliseconds(c.lateByMs)));
    Bytes reply;
    const uint32_t failed = link->send(0, &reply);
    // The failure is marked before the failed command returns.
    const Clock::time_point failedAt = Clock::now();
    link->useCallersTimeOut(kAnsweredTimeOutMs);
    if (failed == OK) {
        EXPECT_EQ(reply, own[0]) << "the faulted command";
    }
    if (c.fault == Fault::LateReconnect) {
        ASSERT_TRUE(link->reconnect());
    }
    // Connecting makes no transfer: what waits (an answer still owed, or one
    // an earlier connection left unread) is dropped before the new
    // connection's first command instead.
    if ((c.fault == Fault::LateReconnect || c.fault == Fault::WaitingAtConnect) && link->readsAtConnect() >= 0) {
        EXPECT_EQ(link->readsAtConnect(), 0) << "reads at connect";
    }

    // At once, three commands: each gets its own answer.
    for (size_t n = 1; n <= 3; ++n) {
        reply.clear();
        const uint32_t rc = link->send(n, &reply);
        const auto sinceFailed = std::chrono::duration_cast<milliseconds>(Clock::now() - failedAt).count();
        EXPECT_EQ(rc, OK) << "command " << n << " after the fault";
        if (rc == OK) {
            EXPECT_EQ(reply, own[n]) << "command " << n << " after the fault";
        }
        // A device that lost its command costs the next one the window at
        // most, counted from the failure. A window twice as long, or one
        // taken from this command's own limit (ten seconds), runs past the
        // slack. A crowd that holds up the failed command itself (seconds
        // under ThreadSanitizer) moves the failure, not the window.
        if (n == 1 && c.fault == Fault::Lost) {
            EXPECT_LE(static_cast<uint64_t>(sinceFailed), kLostWindowMs + kCrowdSlackMs)
                << "the next command ended " << sinceFailed << " ms after the failed one";
        }
    }

    // In step again: the same reads per command as before the fault (the
    // USB links take what already waits before every command, owed or not;
    // the serial line flushes and the channel drains instead).
    const int readsAfter = link->reads();
    for (size_t i = 0; i < kCommands; ++i) {
        reply.clear();
        ASSERT_EQ(link->send(i, &reply), OK) << i;
        EXPECT_EQ(reply, own[i]) << i;
    }
    if (healthyReads >= 0) {
        EXPECT_EQ(link->reads() - readsAfter, healthyReads);
    }
}

constexpr uint64_t kLate15 = kTimeoutMs * 3 / 2;
constexpr uint64_t kLate20 = kTimeoutMs * 2;

INSTANTIATE_TEST_SUITE_P(
    Links, OwedAnswerTable,
    ::testing::Values(Case{"VendorLate15", Kind::Vendor, Fault::Late, kLate15},
                      Case{"VendorLate20", Kind::Vendor, Fault::Late, kLate20},
                      Case{"VendorLost", Kind::Vendor, Fault::Lost, 0},
                      Case{"VendorJunkBeforeAnswer", Kind::Vendor, Fault::Junk, 0},
                      Case{"VendorLateNewConnection", Kind::Vendor, Fault::LateReconnect, kLate20},
                      Case{"VendorAnswerWaitingAtConnect", Kind::Vendor, Fault::WaitingAtConnect, 0},
                      Case{"HidLate15", Kind::Hid, Fault::Late, kLate15},
                      Case{"HidLate20", Kind::Hid, Fault::Late, kLate20},
                      Case{"HidLost", Kind::Hid, Fault::Lost, 0},
                      Case{"HidLateNewConnection", Kind::Hid, Fault::LateReconnect, kLate20},
                      Case{"HidAnswerWaitingAtConnect", Kind::Hid, Fault::WaitingAtConnect, 0},
                      Case{"LockLate15", Kind::Lock, Fault::Late, kLate15},
                      Case{"LockLate20", Kind::Lock, Fault::Late, kLate20},
                      Case{"LockLost", Kind::Lock, Fault::Lost, 0},
                      Case{"LockLateNewConnection", Kind::Lock, Fault::LateReconnect, kLate15},
                      Case{"PlainLineLate15", Kind::Plain, Fault::Late, kLate15},
                      Case{"PlainLineLate20", Kind::Plain, Fault::Late, kLate20},
                      Case{"PlainLineLost", Kind::Plain, Fault::Lost, 0},
                      Case{"ModuleLineLate15", Kind::ModuleLine, Fault::Late, kLate15},
                      Case{"ModuleLineLate20", Kind::ModuleLine, Fault::Late, kLate20},
                      Case{"ModuleLineLost", Kind::ModuleLine, Fault::Lost, 0},
                      Case{"ChannelLate15", Kind::Channel, Fault::Late, kLate15},
                      Case{"ChannelLate20", Kind::Channel, Fault::Late, kLate20},
                      Case{"ChannelLost", Kind::Channel, Fault::Lost, 0}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// What a failed command leaves to come decides how long the next command
// waits. With no caller's time-out (each read waits the transport's own
// limit, an owed window of twice the library's default): a reply that came
// and was refused, or was cut short, leaves at most what the device is still
// sending, so the next command answered at once succeeds once the line has
// been quiet for the failed read's limit, capped at a second;
// a lost answer may still come whole, and the next command waits no more
// than twice what the failed read waited: room for a crowded machine,
// still short of a window longer by a whole limit.
struct FailureCase {
    const char* name;
    Kind kind;
    Fault fault;
    uint32_t failedRc;
    bool silent;  // no byte of the answer came
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// A reply that came: the next command is under way within the quiet that
// ends what it left (the read's limit, capped at a second). The rest is room
// for a crowded machine, and the bound stays short of the serial line's own
// limit of 5 s, which a quiet without the cap waits (and an owed window,
// twice it).
constexpr uint64_t kAfterAReplyMs = 1000 + 2000;

class OwedAfterAFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OwedAfterAFailure, TheNextCommandWaitsOnlyForWhatMayStillCome) {
    const FailureCase& c = GetParam();
    const std::unique_ptr<Link> link = MakeLink(c.kind);
    ASSERT_NE(link, nullptr);
    link->useCallersTimeOut(0);
    std::vector<Bytes> own(kCommands);
    for (size_t i = 0; i < kCommands; ++i) ASSERT_EQ(link->send(i, &own[i]), OK) << i;

    ASSERT_TRUE(link->arm(c.fault, milliseconds(0)));
    Bytes reply;
    Clock::time_point sent = Clock::now();
    EXPECT_EQ(link->send(0, &reply), c.failedRc);
    const auto failedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();

    sent = Clock::now();
    reply.clear();
    const uint32_t rc = link->send(1, &reply);
    const auto nextMs = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(rc, OK) << "after " << nextMs << " ms";
    if (rc == OK) {
        EXPECT_EQ(reply, own[1]) << "the next command";
    }
    const uint64_t bound = c.silent ? 2 * static_cast<uint64_t>(failedMs) + kCrowdSlackMs : kAfterAReplyMs;
    EXPECT_LE(static_cast<uint64_t>(nextMs), bound) << "the failed command took " << failedMs << " ms";

    // In step again.
    for (size_t i = 2; i < kCommands; ++i) {
        reply.clear();
        ASSERT_EQ(link->send(i, &reply), OK) << i;
        EXPECT_EQ(reply, own[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SerialLinks, OwedAfterAFailure,
    ::testing::Values(
        // The acknowledge's sum off by one.
        FailureCase{"LockBadSum", Kind::Lock, Fault::Refused, RECEIVE_DATA_INVALID, false},
        // Two bytes of a four-byte room: the read waits the transport's limit.
        FailureCase{"PlainCutShort", Kind::Plain, Fault::CutShort, DEV_TIMEOUT, false},
        // A ten-byte reply too short to hold a code or a status, refused as
        // a bad argument, and the real answer behind it.
        FailureCase{"LockShortPackageThenAnswer", Kind::LockPackages, Fault::RefusedThenAnswer, ARGUMENTBAD, false},
        FailureCase{"ModuleLineShortFrameThenAnswer", Kind::ModuleLineFrames, Fault::RefusedThenAnswer, ARGUMENTBAD,
                    false},
        FailureCase{"PlainLost", Kind::Plain, Fault::Lost, DEV_TIMEOUT, true}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

// After a failure at a caller's time-out of a second, the next command's
// write finds the line held by the device's flow control. The quiet that
// ends what the failure left takes the failed read's limit; the write then
// has a limit of its own to wait for room in. A write that sent nothing
// leaves nothing owed: once the line is free again, the command after it
// goes at once, well inside the second that a quiet again would take; the
// rest is room for a crowded machine.
constexpr uint64_t kHeldTimeOutMs = 1000;

enum class Hold {
    // Resumed this long past the caller's time-out after the command
    // began: after the quiet, within the write's own limit.
    ResumedDuringTheWrite,
    ThroughTheCommand,
};
constexpr auto kResumedAfterTheQuiet = 150ms;

struct HeldLineCase {
    const char* name;
    Kind kind;
    Fault fault;
    uint32_t failedRc;
    Hold hold;
};

void PrintTo(const HeldLineCase& c, std::ostream* os) { *os << c.name; }

class HeldLineAfterAFailure : public ::testing::TestWithParam<HeldLineCase> {};

TEST_P(HeldLineAfterAFailure, TheWriteWaitsForRoomOnlyAfterTheQuiet) {
    const HeldLineCase& c = GetParam();
    const std::unique_ptr<Link> link = MakeLink(c.kind);
    ASSERT_NE(link, nullptr);
    link->useCallersTimeOut(kAnsweredTimeOutMs);
    std::vector<Bytes> own(kCommands);
    for (size_t i = 0; i < kCommands; ++i) ASSERT_EQ(link->send(i, &own[i]), OK) << i;

    link->useCallersTimeOut(kHeldTimeOutMs);
    ASSERT_TRUE(link->arm(c.fault, milliseconds(0)));
    Bytes reply;
    EXPECT_EQ(link->send(0, &reply), c.failedRc);
    const int received = link->commandsReceived();
    ASSERT_GE(received, 0);

    ASSERT_TRUE(link->holdOutput());
    Clock::time_point sent = Clock::now();
    std::thread resumer;
    std::atomic<bool> resumed{false};
    if (c.hold == Hold::ResumedDuringTheWrite) {
        resumer = std::thread([&] {
            std::this_thread::sleep_until(sent + milliseconds(kHeldTimeOutMs) + kResumedAfterTheQuiet);
            resumed = link->resumeOutput();
        });
    }
    reply.clear();
    uint32_t rc = link->send(1, &reply);
    auto tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
    if (resumer.joinable()) {
        resumer.join();
    } else {
        resumed = link->resumeOutput();
    }
    ASSERT_TRUE(resumed);

    if (c.hold == Hold::ResumedDuringTheWrite) {
        EXPECT_EQ(rc, OK) << "after " << tookMs << " ms";
        if (rc == OK) {
            EXPECT_EQ(reply, own[1]) << "the held command";
        }
        EXPECT_EQ(link->commandsReceived(), received + 1);
    } else {
        EXPECT_EQ(rc, DEV_TIMEOUT);
        EXPECT_EQ(link->commandsReceived(), received) << "nothing reached the device";
        // The quiet, then the write's own limit.
        EXPECT_GE(static_cast<uint64_t>(tookMs), 2 * kHeldTimeOutMs);

        // Nothing sent, nothing owed: no quiet again.
        sent = Clock::now();
        reply.clear();
        rc = link->send(2, &reply);
        tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
        EXPECT_EQ(rc, OK);
        if (rc == OK) {
            EXPECT_EQ(reply, own[2]) << "the command after the held one";
        }
        EXPECT_LT(static_cast<uint64_t>(tookMs), kHeldTimeOutMs) << "the command after the held one";
    }

    // In step again.
    link->useCallersTimeOut(kAnsweredTimeOutMs);
    for (size_t i = 0; i < kCommands; ++i) {
        reply.clear();
        ASSERT_EQ(link->send(i, &reply), OK) << i;
        EXPECT_EQ(reply, own[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SerialLinks, HeldLineAfterAFailure,
    ::testing::Values(
        HeldLineCase{"LockBadSumResumedDuringTheWrite", Kind::Lock, Fault::Refused, RECEIVE_DATA_INVALID,
                     Hold::ResumedDuringTheWrite},
        HeldLineCase{"LockBadSumHeldThroughTheCommand", Kind::Lock, Fault::Refused, RECEIVE_DATA_INVALID,
                     Hold::ThroughTheCommand},
        HeldLineCase{"PlainCutShortResumedDuringTheWrite", Kind::Plain, Fault::CutShort, DEV_TIMEOUT,
                     Hold::ResumedDuringTheWrite},
        HeldLineCase{"PlainCutShortHeldThroughTheCommand", Kind::Plain, Fault::CutShort, DEV_TIMEOUT,
                     Hold::ThroughTheCommand}),
    [](const ::testing::TestParamInfo<HeldLineCase>& param) { return std::string(param.param.name); });

// The module's retrying form runs a command that timed out again at once:
// the first try's late answer answers the second try, which is the same
// command. What the tries leave unanswered stays owed: the second try's own
// answer never becomes the next command's.
TEST(SerialModuleRetries, TheFirstTrysLateAnswerAnswersTheSecond) {
    // The module's time lies half a time-out past the first try's end and
    // half a time-out short of the second's: a caller that stalls between
    // writing a try and reading it (a crowded machine) moves the try's end
    // that much later, and must not see the answer within the first try.
    constexpr uint64_t kCallersTimeOutMs = 1000;
    constexpr auto kModuleTime = 1500ms;
    const std::unique_ptr<ModuleLineLink> link = Started<ModuleLineLink>();
    ASSERT_NE(link, nullptr);
    link->useCallersTimeOut(kCallersTimeOutMs);
    Bytes own;
    ASSERT_EQ(link->send(1, &own), OK);

    // Command 0 takes the module longer than the caller's time-out, every time.
    link->answerSlowly(0, kModuleTime);
    Bytes reply;
    const Clock::time_point sent = Clock::now();
    const uint32_t rc = link->sendRetrying(0, &reply);
    const auto tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(rc, OK) << "after " << tookMs << " ms and " << link->slowCommandsAsked() << " requests";
    if (rc == OK) {
        EXPECT_EQ(reply, (Bytes{0x00, 0x40}));
    }

    // At once, a command the module answers at once.
    reply.clear();
    ASSERT_EQ(link->send(1, &reply), OK);
    EXPECT_EQ(reply, own);
    EXPECT_EQ(link->slowCommandsAsked(), 2) << "the first try runs out of time, and the second asks again";
}

}  // namespace
