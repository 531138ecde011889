// Once a command went wrong on a USB connection (its answer came after the
// caller gave up, ran past or filled the host's room, or a reply the
// exchange refused came first), the commands after it still each get their
// own answer, and a refused reply costs the next command a short quiet, not
// a window: the vendor-class transport and the HID report-train exchange,
// through the exchange objects and the real transports over libusb, against
// the simulated module and fingerprint keys on the emulated bus. Connecting
// makes no transfer. Every device answers four commands with four different
// replies, so a reply handed to the wrong command shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "COSAPI/lateanswers/LinkCommands.h"
#include "COSAPI/lateanswers/UsbLinks.h"
#include "COSCommon.h"
#include "DeviceIo/OwedAnswers.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/ProtocalParam_HIDLegacyKey.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/hid/ReportTrain.h"
#include "sim/hidkey/FingerKey.h"
#include "sim/module/ModuleFrame.h"
#include "sim/module/VendorTagAdapter.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimDevice.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// The caller's limit, and how long after the command a late answer comes.
constexpr uint64_t kCallerTimeoutMs = 200;
constexpr auto kLateBy = 600ms;

// Module commands with replies of their own: firmware version, product
// information, enrolment press count, module data.
const Bytes kModuleCommands = {0xA9, 0xA7, 0xB7, 0xFC};
// Key APDUs with replies of their own: device information, serial, state
// word, and an instruction the key refuses.
const std::vector<Bytes> kKeyApdus = {
    {0x80, 0x30, 0x00, 0x00}, {0x80, 0x39, 0x00, 0x00}, {0x80, 0x3A, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x00}};

// How the device goes wrong on the first command.
enum class Fault {
    Late,           // answers after the caller's time-out
    Lost,           // never answers
    OverLong,       // answers with more bytes than the host reads for it
    // A reply the exchange refuses is the whole answer.
    Refused,
    // A reply the exchange refuses, then the real answer kRefusedGap later.
    RefusedThenAnswer,
    // A module frame of ten bytes without payload, then the real answer.
    ShortFrameThenAnswer,
    // The answer fills the host's whole room of 102,400 bytes exactly.
    FillsRoom,
};

// The gap between a refused reply and the answer behind it.
constexpr auto kRefusedGap = 150ms;
// The vendor-class transport's receive room.
constexpr size_t kVendorRoom = 102400;

// A module answer frame whose CRC is off: the exchange refuses it.
Bytes BadCrcFrame() { return modulesim::ModuleFrame::build({0x00}, false, true); }
// A module frame without payload: ten bytes.
Bytes FrameWithoutPayload() { return modulesim::ModuleFrame::build({}, false); }

// The reports of an answer in the 64-byte "TRVX" trains on channel C0.
void QueueTrainBeforeAnswer(hidsim::HidReportDevice& reports, const Bytes& answer) {
    for (Bytes& report : hidsim::ReportTrain(hidsim::TrainFormat{}).cut(answer)) {
        reports.queueBeforeAnswer(std::move(report));
    }
}

// The first command's fault, played by a device of report trains.
void ArmReports(hidsim::HidReportDevice& reports, Fault fault, std::chrono::milliseconds lateBy) {
    if (fault == Fault::Late) reports.answerNextLate(lateBy);
    if (fault == Fault::Lost) reports.loseNextAnswer();
    if (fault == Fault::OverLong) reports.answerNextOverLong(16);
}

// The IN endpoint of every rig's device: bulk on the vendor-class module,
// interrupt on the HID devices.
constexpr uint8_t kInEndpoint = 0x81;

// One device on one transport, behind the exchange object that drives it.
class Rig {
public:
    virtual ~Rig() = default;
    // Command i of the device's four; the reply with its status.
    virtual uint32_t send(size_t i, Bytes* reply) = 0;
    virtual void arm(Fault fault) = 0;
    virtual usbsim::Device& device() = 0;
    // From now on the commands give no time-out of their own: the
    // transport's default (10 s) holds.
    void dropCallerTimeOut() { connection().dropCallerTimeOut(); }
    void setCallerTimeOut(uint64_t ms) { connection().setCallerTimeOut(ms); }
    // A new connection to the same device; false when it could not connect.
    bool reconnect() { return connection().reconnect(); }
    // The device leaves the bus.
    void removeDevice() { connection().testbed().RemoveDevice(device()); }
    // Whether the next command would first wait for an answer the device
    // owes (the record ends with the look).
    bool owesAnAnswer() {
        bool read = false;
        OwedAnswers::settle(connection().path(), [&read](unsigned int) {
            read = true;
            return OwedAnswers::Read::Quiet;
        });
        return read;
    }
    // How long after the command a late answer comes (Late).
    void setLateBy(std::chrono::milliseconds late) { lateBy = late; }
    // How long after a refused reply the real answer comes (RefusedThenAnswer).
    void setRefusedGap(std::chrono::milliseconds gap) { refusedGap = gap; }
    // OUT transfers the device has seen.
    size_t outTransfers() { return device().OutTransfers().size(); }
    // The device keeps an answer nobody read in its pipe when the next
    // command comes (the HID devices always do).
    virtual void keepUnreadAnswers() {}
    // Module rigs send their commands as frames they head themselves
    // (answered with the frame, refused with ARGUMENTBAD when too short).
    virtual void sendHeadedFrames() {}
    // The IN transfers that carry a reply (status and data of a module, data
    // and status word of a key) as the device sends it.
    virtual std::vector<Bytes> wireAnswer(const Bytes& reply) = 0;
    // The device sends reply now, whether a command waits or not.
    void sendAnswer(const Bytes& reply) {
        for (const Bytes& transfer : wireAnswer(reply)) device().QueueIn(kInEndpoint, transfer);
    }

protected:
    virtual lateanswers::DeviceLink& connection() = 0;

    std::chrono::milliseconds lateBy = kLateBy;
    std::chrono::milliseconds refusedGap = kRefusedGap;
};

// The module on one of its USB transports, played by Link.
template <typename Link>
class ModuleRig : public Rig {
public:
    ModuleRig() { checkConnected(); }
    uint32_t send(size_t i, Bytes* reply) override {
        if (headedFrames) return link.sendHeadedFrame(kModuleCommands[i], reply);
        return link.sendCommand(kModuleCommands[i], reply);
    }
    usbsim::Device& device() override { return link.device(); }
    void sendHeadedFrames() override { headedFrames = true; }

protected:
    lateanswers::DeviceLink& connection() override { return link; }

    Link link{kCallerTimeoutMs};

private:
    void checkConnected() { ASSERT_TRUE(link.connected()); }
    bool headedFrames = false;
};

// The module on the vendor-class transport (0x9c6d:0x7081, device type 117).
class VendorModuleRig : public ModuleRig<lateanswers::VendorModuleLink> {
public:
    void arm(Fault fault) override {
        using modulesim::VendorTagAdapter;
        modulesim::UsbModule& usb = link.usb();
        if (fault == Fault::Late) usb.answerNextLate(lateBy);
        if (fault == Fault::Lost) usb.loseNextAnswer();
        // Past the transport's whole receive room.
        if (fault == Fault::OverLong) usb.answerNextOverLong(kVendorRoom);
        if (fault == Fault::Refused || fault == Fault::RefusedThenAnswer) {
            usb.answerNextAfterJunk(VendorTagAdapter::frame(BadCrcFrame()));
        }
        if (fault == Fault::Refused) usb.loseNextAnswer();
        if (fault == Fault::RefusedThenAnswer) usb.answerNextLate(refusedGap);
        if (fault == Fault::ShortFrameThenAnswer) usb.answerNextAfterJunk(VendorTagAdapter::frame(FrameWithoutPayload()));
        if (fault == Fault::FillsRoom) usb.answerNextFillingTo(kVendorRoom);
    }
    std::vector<Bytes> wireAnswer(const Bytes& reply) override {
        return {modulesim::VendorTagAdapter::frame(modulesim::ModuleFrame::build(reply, false))};
    }
    void keepUnreadAnswers() override { link.usb().keepUnreadAnswers(); }
};

// The module on the HID transport (0x7e4b:0x0f01, device type 29).
class HidModuleRig : public ModuleRig<lateanswers::HidModuleLink> {
public:
    void arm(Fault fault) override {
        hidsim::HidReportDevice& reports = link.module().reports();
        ArmReports(reports, fault, lateBy);
        if (fault == Fault::ShortFrameThenAnswer) QueueTrainBeforeAnswer(reports, FrameWithoutPayload());
    }
    std::vector<Bytes> wireAnswer(const Bytes& reply) override {
        return hidsim::ReportTrain(hidsim::TrainFormat{}).cut(modulesim::ModuleFrame::build(reply, false));
    }
};

// A key behind the HID exchange, on a testbed and connection of its own;
// the link is made first and ends last.
class KeyRig : public Rig {
protected:
    lateanswers::DeviceLink& connection() override { return link; }
    void connect(uint32_t devType, const std::string& path) { ASSERT_TRUE(link.connect(devType, path)); }

    lateanswers::DeviceLink link{kCallerTimeoutMs};
    BaseAPIEx_HIDKey exchange;
};

// A first-generation key (0x7e4b:0x0803, device type 45): F1/F2 reports of
// 255 bytes, no channel byte, so nothing filters a stray report out.
class LegacyKeyRig : public KeyRig {
public:
    LegacyKeyRig() { connect(45, reports.pathName()); }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_HIDLegacyKey param;
        return lateanswers::SendBytes(exchange, link.handle(), link.settings(), &param, kKeyApdus[i], std::nullopt,
                                      reply);
    }
    void arm(Fault fault) override { ArmReports(reports, fault, lateBy); }
    usbsim::Device& device() override { return reports.device(); }
    std::vector<Bytes> wireAnswer(const Bytes& reply) override {
        return hidsim::ReportTrain(hidsim::TrainFormat::Legacy()).cut(reply);
    }

private:
    hidkeysim::FingerKey key{hidkeysim::KeyConfig{}};
    hidsim::HidReportDevice reports{link.testbed(),
                                    usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0803, 1, 2, 255),
                                    hidsim::TrainFormat::Legacy(),
                                    [this](const Bytes& apdu) { return std::optional<Bytes>(key.handle(apdu)); }};
};

// The HID fingerprint key (0x7e4b:0x0901, device type 10): APDUs in 64-byte
// "TRVX" trains on channel C0; each answer is the data, then the status word.
class FingerKeyRig : public KeyRig {
public:
    FingerKeyRig() { connect(10, reports.pathName()); }
    uint32_t send(size_t i, Bytes* reply) override {
        ProtocalParam_HIDKey param;
        return lateanswers::SendApdu(exchange, link.handle(), link.settings(), &param, kKeyApdus[i], reply);
    }
    void arm(Fault fault) override {
        ArmReports(reports, fault, lateBy);
        // One byte: no status word to read, so the exchange refuses it.
        if (fault == Fault::Refused) oneByteNext = true;
        if (fault == Fault::RefusedThenAnswer) {
            QueueTrainBeforeAnswer(reports, kOneByte);
            reports.answerNextLate(refusedGap);
        }
    }
    usbsim::Device& device() override { return reports.device(); }
    std::vector<Bytes> wireAnswer(const Bytes& reply) override {
        return hidsim::ReportTrain(hidsim::TrainFormat{}).cut(reply);
    }
    // Command i through the exchange's halves, the report train written on
    // its own (write_report), then read (read_report); the answer's bytes.
    uint32_t sendHalves(size_t i, Bytes* raw) {
        ProtocalParam_HIDKey param;
        CmdSet_UKey request;
        const Bytes& apdu = kKeyApdus[i];
        uint32_t rc = request.compose(apdu[0], apdu[1], apdu[2], apdu[3]);
        if (rc != OK) return rc;
        uint8_t frame[256];
        uint64_t frameLen = sizeof frame;
        rc = exchange.protocal()->wrapCmd(nullptr, &param, &request, frame, &frameLen);
        if (rc != OK) return rc;
        rc = exchange.write_report(link.handle(), link.settings(), &param, frame, frameLen);
        if (rc != OK) return rc;
        uint8_t out[1024];
        uint64_t outLen = sizeof out;
        rc = exchange.read_report(link.handle(), link.settings(), &param, out, &outLen);
        if (rc == OK) raw->assign(out, out + outLen);
        return rc;
    }

private:
    const Bytes kOneByte{0x90};
    std::atomic<bool> oneByteNext{false};
    hidkeysim::FingerKey key{hidkeysim::KeyConfig{}};
    hidsim::HidReportDevice reports{link.testbed(), usbsim::DeviceDescription::HidInterrupt(0x7e4b, 0x0901, 1, 2, 64),
                                    hidsim::TrainFormat{}, [this](const Bytes& apdu) {
                                        Bytes answer = key.handle(apdu);
                                        return std::optional<Bytes>(oneByteNext.exchange(false) ? kOneByte : answer);
                                    }};
};

// Whether the device, by its own record, answered an IN transfer at from or
// later, among those it answered after the first `served` of them.
bool SentFrom(Rig& rig, size_t served, std::chrono::steady_clock::time_point from) {
    const std::vector<usbsim::InServed> record = rig.device().ServedIn(kInEndpoint);
    return std::any_of(record.begin() + static_cast<std::ptrdiff_t>(std::min(served, record.size())), record.end(),
                       [from](const usbsim::InServed& in) { return in.at >= from; });
}

struct Case {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    Fault fault;
    size_t faulted;            // the command the device answers wrongly
    uint32_t faultedResult;    // what that command returns
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

template <typename T>
std::function<std::unique_ptr<Rig>()> Make() {
    return [] { return std::make_unique<T>(); };
}

// Connecting makes no transfer: the device saw nothing, in or out, between
// the connect and the first command.
void ExpectNoTransferSinceConnect(usbsim::Device& device) {
    const usbsim::DeviceCounters counters = device.Counters();
    EXPECT_EQ(counters.inServed, 0) << "IN transfers answered at connect";
    EXPECT_EQ(counters.discards, 0) << "IN transfers given up at connect";
    EXPECT_TRUE(device.OutTransfers().empty()) << "OUT transfers at connect";
}

class LateAndStrayAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(LateAndStrayAnswers, EachLaterCommandGetsItsOwnAnswer) {
    const Case& c = GetParam();
    std::unique_ptr<Rig> rig = c.rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    ExpectNoTransferSinceConnect(rig->device());
    // The replies of the four commands while the connection is in step.
    std::vector<Bytes> own(kModuleCommands.size());
    ASSERT_EQ(rig->send(0, &own[0]), OK);
    // A connection in step never waits for answers that do not come: each
    // command only takes what already waits, with one short read that
    // finds nothing.
    const int afterFirst = rig->device().Counters().discards;
    for (size_t i = 1; i < own.size(); ++i) ASSERT_EQ(rig->send(i, &own[i]), OK) << i;
    for (size_t i = 1; i < own.size(); ++i) ASSERT_NE(own[i], own[i - 1]);
    EXPECT_EQ(rig->device().Counters().discards, afterFirst + static_cast<int>(own.size()) - 1);

    rig->arm(c.fault);
    const usbsim::DeviceCounters before = rig->device().Counters();
    Bytes reply;
    EXPECT_EQ(rig->send(c.faulted, &reply), c.faultedResult);
    if (c.faultedResult == OK) {
        EXPECT_EQ(reply, own[c.faulted]);
    }
    if (c.fault == Fault::Late) {
        // The caller's limit held: the short read before the write and the
        // answer's read, both given up, and nothing served.
        const usbsim::DeviceCounters after = rig->device().Counters();
        EXPECT_EQ(after.inServed, before.inServed);
        EXPECT_EQ(after.discards, before.discards + 1 + 1);
        // The answer is now waiting in the pipe, even from a device a
        // crowded machine held up for a second.
        std::this_thread::sleep_for(kLateBy + 1s);
    }

    for (size_t n = 1; n <= 3; ++n) {
        const size_t i = (c.faulted + n) % own.size();
        reply.clear();
        ASSERT_EQ(rig->send(i, &reply), OK) << "command " << i;
        EXPECT_EQ(reply, own[i]) << "command " << i;
    }
    // The faulted command's short read before its write; what was left was
    // read away once, by one read more that found nothing; after that each
    // command takes what already waits: one read that finds nothing for
    // each of the two commands after the first.
    const int givenUp = c.fault == Fault::Late ? 1 : 0;
    EXPECT_EQ(rig->device().Counters().discards, before.discards + 1 + givenUp + 1 + 2);
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, LateAndStrayAnswers,
    ::testing::Values(Case{"VendorClassLate", Make<VendorModuleRig>(), Fault::Late, 0, DEV_TIMEOUT},
                      Case{"VendorClassOverLong", Make<VendorModuleRig>(), Fault::OverLong, 0, OK},
                      Case{"HidModuleLate", Make<HidModuleRig>(), Fault::Late, 0, DEV_TIMEOUT},
                      Case{"HidKeyLate", Make<LegacyKeyRig>(), Fault::Late, 0, DEV_TIMEOUT},
                      Case{"HidKeyOverLong", Make<LegacyKeyRig>(), Fault::OverLong, 0, OK}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Without a time-out of the caller's, a reply the exchange refused (short
// replies refused as bad arguments among them) or an answer that filled the
// host's room says the device is answering: what it still sends comes soon.
// The next command, answered at once, gets its own answer once the link
// has been quiet for the refused read's limit, capped at a second, not
// after a window of twice the transport's 10 s; an answer 150 ms behind the
// refused reply is still dropped, and every later command gets its own.
struct RefusedCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    Fault fault;
    uint32_t faultedResult;
    bool headedFrames;  // module commands as frames the caller heads
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The quiet that ends what a refused reply leaves, for the transport's
// limit of 10 s, and room for a crowded machine: still far short of the
// 10 s that a quiet without the cap waits, and of the window of twice it.
constexpr auto kQuietAndSlack = 1000ms + 2000ms;

class AfterARefusedReply : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AfterARefusedReply, TheNextCommandsGetTheirOwnAnswersAfterAQuietOfASecond) {
    // A try whose device sent the answer behind the refused reply only once
    // the next command's quiet had ended (a crowded machine held it up
    // 850 ms), when that command took it, is not judged: it may rightly
    // come after the quiet. No device is held up that long on every try.
    constexpr auto kQuiet = std::chrono::milliseconds(OwedAnswers::kMaxRestQuietMs);
    constexpr int kTries = 3;
    const RefusedCase& c = GetParam();
    int excused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::unique_ptr<Rig> rig = c.rig();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        rig->dropCallerTimeOut();
        if (c.headedFrames) rig->sendHeadedFrames();
        std::vector<Bytes> own(kModuleCommands.size());
        for (size_t i = 0; i < own.size(); ++i) ASSERT_EQ(rig->send(i, &own[i]), OK) << i;
        for (size_t i = 1; i < own.size(); ++i) ASSERT_NE(own[i], own[i - 1]);

        rig->arm(c.fault);
        Bytes reply;
        const uint32_t faulted = rig->send(0, &reply);
        EXPECT_EQ(faulted, c.faultedResult);
        if (faulted == OK) {
            EXPECT_EQ(reply, own[0]);
        }
        const size_t served = rig->device().ServedIn(kInEndpoint).size();
        bool judged = true;
        for (size_t round = 0; round < 2 && judged; ++round) {
            for (size_t i = round == 0 ? 1 : 0; i < own.size(); ++i) {
                reply.clear();
                const auto sent = std::chrono::steady_clock::now();
                const uint32_t rc = rig->send(i, &reply);
                const auto took = std::chrono::steady_clock::now() - sent;
                if (round == 0 && i == 1 && rc == OK && reply == own[0] && SentFrom(*rig, served, sent + kQuiet)) {
                    judged = false;
                    break;
                }
                ASSERT_EQ(rc, OK) << "command " << i << ", round " << round;
                EXPECT_EQ(reply, own[i]) << "command " << i << ", round " << round;
                if (round == 0 && i == 1) {
                    EXPECT_LT(took, kQuietAndSlack)
                        << "the first command after the fault took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
                }
            }
        }
        if (judged) return;
        ++excused;
    }
    FAIL() << "the device sent the answer behind the refused reply past the quiet in all " << excused << " tries";
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, AfterARefusedReply,
    ::testing::Values(
        RefusedCase{"VendorClassRefused", Make<VendorModuleRig>(), Fault::Refused, RECEIVE_DATA_INVALID, false},
        RefusedCase{"HidKeyOneByte", Make<FingerKeyRig>(), Fault::Refused, RECEIVE_DATA_INVALID, false},
        RefusedCase{"VendorClassRefusedThenAnswer", Make<VendorModuleRig>(), Fault::RefusedThenAnswer,
                    RECEIVE_DATA_INVALID, false},
        RefusedCase{"HidKeyOneByteThenAnswer", Make<FingerKeyRig>(), Fault::RefusedThenAnswer, RECEIVE_DATA_INVALID,
                    false},
        RefusedCase{"VendorClassShortFrameThenAnswer", Make<VendorModuleRig>(), Fault::ShortFrameThenAnswer,
                    ARGUMENTBAD, true},
        RefusedCase{"HidModuleShortFrameThenAnswer", Make<HidModuleRig>(), Fault::ShortFrameThenAnswer, ARGUMENTBAD,
                    true},
        RefusedCase{"VendorClassFillsTheRoom", Make<VendorModuleRig>(), Fault::FillsRoom, OK, false}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });


// The replies of the four commands on a healthy connection.
std::vector<Bytes> OwnReplies(Rig& rig) {
    std::vector<Bytes> own(kModuleCommands.size());
    for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(rig.send(i, &own[i]), OK) << i;
    for (size_t i = 1; i < own.size(); ++i) EXPECT_NE(own[i], own[i - 1]);
    return own;
}

// Commands first..first+count-1 (round the four) each get their own answer.
void ExpectOwnAnswers(Rig& rig, const std::vector<Bytes>& own, size_t first, size_t count, const char* when) {
    for (size_t n = 0; n < count; ++n) {
        const size_t i = (first + n) % own.size();
        Bytes reply;
        const uint32_t rc = rig.send(i, &reply);
        EXPECT_EQ(rc, OK) << "command " << i << " " << when;
        if (rc == OK) {
            EXPECT_EQ(reply, own[i]) << "command " << i << " " << when;
        }
    }
}

// Command 1, then `more` commands after it, once command 0 left an answer
// owed that the device sends late. False, judging nothing, when the
// device's record shows it sent only once command 1's quiet had ended and
// command 1 took it: an answer that late may rightly go to that command.
bool JudgedAfterTheQuiet(Rig& rig, const std::vector<Bytes>& own, size_t served, std::chrono::milliseconds quiet,
                         size_t more, const char* after) {
    const auto next = std::chrono::steady_clock::now();
    Bytes reply;
    const uint32_t rc = rig.send(1, &reply);
    if (rc == OK && reply == own[0] && SentFrom(rig, served, next + quiet)) return false;
    EXPECT_EQ(rc, OK) << "command 1 " << after;
    EXPECT_EQ(reply, own[1]) << "command 1 " << after
                             << (reply == own[0] ? ": the owed answer, sent inside the quiet" : "");
    ExpectOwnAnswers(rig, own, 2, more, after);
    return true;
}

// The rig made, its commands under the caller's limit, and the replies of
// its four commands in own; null when it could not connect.
std::unique_ptr<Rig> InStep(const std::function<std::unique_ptr<Rig>()>& make, uint64_t callerMs,
                            std::vector<Bytes>* own) {
    std::unique_ptr<Rig> rig = make();
    if (::testing::Test::HasFatalFailure()) return nullptr;
    rig->setCallerTimeOut(callerMs);
    *own = OwnReplies(*rig);
    return rig;
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

struct LinkCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

std::string LinkCaseName(const ::testing::TestParamInfo<LinkCase>& param) { return param.param.name; }

// The module on both its links, and the fingerprint key.
auto EveryLink() {
    return ::testing::Values(LinkCase{"VendorClass", Make<VendorModuleRig>()},
                             LinkCase{"HidModule", Make<HidModuleRig>()}, LinkCase{"HidKey", Make<FingerKeyRig>()});
}

// A command's answer came late. When the next command waits for it, a read
// of the IN pipe fails (the endpoint stalls once), and the late answer
// comes after that. The wait could not finish, so that command is not
// written: it fails, and the answer stays owed; the command after it drops
// the answer and gets its own.
class AWaitThatFails : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AWaitThatFails, WritesNothingAndTheAnswerStaysOwed) {
    constexpr uint64_t kCallerMs = 300;
    std::unique_ptr<Rig> rig = GetParam().rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig->setCallerTimeOut(kCallerMs);
    const std::vector<Bytes> own = OwnReplies(*rig);

    // The answer comes only once the command has given up, behind a stall
    // that the next command's wait meets first.
    rig->arm(Fault::Lost);
    Bytes reply;
    ASSERT_EQ(rig->send(0, &reply), DEV_TIMEOUT);
    rig->device().QueueInStall(kInEndpoint);
    rig->sendAnswer(own[0]);

    const size_t written = rig->outTransfers();
    reply.clear();
    const uint32_t rc = rig->send(1, &reply);
    EXPECT_NE(rc, OK) << "the command after the failed wait took "
                      << (reply == own[0] ? "the late answer" : "an answer");
    EXPECT_EQ(rig->outTransfers(), written) << "the command after the failed wait was written";

    ExpectOwnAnswers(*rig, own, 2, 4, "after the failed wait");
}

INSTANTIATE_TEST_SUITE_P(UsbAndHid, AWaitThatFails, EveryLink(), LinkCaseName);

// An endpoint halts and stays halted until the host clears it, as USB
// endpoints do: the IN endpoint while a command waits for its answer (the
// device halts it as it takes the command, before an answer half a second
// late), or the OUT endpoint before a command is written. The command keeps
// what its transport makes of the stall (the vendor-class transport writes
// once more after a claim, which then goes through); the transport clears
// the halt, so what waited behind it is dropped and every later command
// works.
struct HaltCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    uint8_t endpoint;
    int halts = 1;  // clears the halt takes
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }

std::string HaltCaseName(const ::testing::TestParamInfo<HaltCase>& param) { return param.param.name; }

class AHaltThatStays : public ::testing::TestWithParam<HaltCase> {};

TEST_P(AHaltThatStays, IsClearedAndTheNextCommandsWork) {
    constexpr uint64_t kCallerMs = 1500;
    // After the stall the next command drops what comes until the link is
    // quiet for the failed read's limit, capped at a second, counted from
    // that command's start; the late answer comes half of that after the
    // command before it was written, far from either end of the quiet.
    constexpr auto kQuiet = std::chrono::milliseconds(OwedAnswers::kMaxRestQuietMs);
    constexpr auto kAnswerLateBy = 500ms;
    // A try whose device sent the late answer only after the quiet had
    // ended (a crowded machine held it up half a second) may rightly hand
    // it to the next command, and is not judged; no device is held up that
    // long on every try.
    constexpr int kTries = 3;
    const HaltCase& c = GetParam();
    int excused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::unique_ptr<Rig> rig = c.rig();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        rig->setCallerTimeOut(kCallerMs);
        const std::vector<Bytes> own = OwnReplies(*rig);

        Bytes reply;
        if (c.endpoint == kInEndpoint) {
            // The halt comes once the command is written, while it waits
            // for its answer: one that stood in the pipe before would be
            // met and cleared by the read that drops what waits.
            rig->setLateBy(kAnswerLateBy);
            rig->arm(Fault::Late);
            rig->device().HaltAtNextOut(kInEndpoint);
            const size_t served = rig->device().ServedIn(kInEndpoint).size();
            EXPECT_NE(rig->send(0, &reply), OK);
            EXPECT_FALSE(rig->device().Halted(c.endpoint)) << "the halt was not cleared";
            EXPECT_GE(rig->device().Counters().clearHalts, 1);

            if (!JudgedAfterTheQuiet(*rig, own, served, kQuiet, 7, "after the halt")) {
                ++excused;
                continue;
            }
            return;
        }
        rig->device().Halt(c.endpoint);
        rig->send(0, &reply);
        EXPECT_FALSE(rig->device().Halted(c.endpoint)) << "the halt was not cleared";
        EXPECT_GE(rig->device().Counters().clearHalts, 1);
        ExpectOwnAnswers(*rig, own, 1, 8, "after the halt");
        return;
    }
    FAIL() << "the device sent the late answer past the next command's quiet in all " << excused << " tries";
}

constexpr uint8_t kOutEndpoint = 0x01;

INSTANTIATE_TEST_SUITE_P(UsbAndHid, AHaltThatStays,
                         ::testing::Values(HaltCase{"VendorClassIn", Make<VendorModuleRig>(), kInEndpoint},
                                           HaltCase{"HidModuleIn", Make<HidModuleRig>(), kInEndpoint},
                                           HaltCase{"HidKeyIn", Make<FingerKeyRig>(), kInEndpoint},
                                           HaltCase{"VendorClassOut", Make<VendorModuleRig>(), kOutEndpoint},
                                           HaltCase{"HidModuleOut", Make<HidModuleRig>(), kOutEndpoint},
                                           HaltCase{"HidKeyOut", Make<FingerKeyRig>(), kOutEndpoint}),
                         HaltCaseName);

// The OUT endpoint is halted when a command is written, so its first write
// sends nothing (on the vendor-class link the endpoint halts again for the
// transport's retry after a claim). The device got no byte of the command
// and has nothing to answer: the commands after it wait for nothing and drop
// nothing, and each gets its own answer.
class AWriteThatSentNothing : public ::testing::TestWithParam<HaltCase> {};

TEST_P(AWriteThatSentNothing, OwesNothing) {
    constexpr uint64_t kCallerMs = 300;
    const HaltCase& c = GetParam();
    std::vector<Bytes> own;
    std::unique_ptr<Rig> rig = InStep(c.rig, kCallerMs, &own);
    ASSERT_NE(rig, nullptr);

    const size_t written = rig->outTransfers();
    rig->device().Halt(c.endpoint, c.halts);
    Bytes reply;
    EXPECT_NE(rig->send(0, &reply), OK);
    ASSERT_EQ(rig->outTransfers(), written) << "the device took part of the command";
    EXPECT_FALSE(rig->device().Halted(c.endpoint)) << "the halt was not cleared";

    EXPECT_FALSE(rig->owesAnAnswer()) << "the commands after it would wait for an answer that was never owed";
    // Each command after it takes only what already waits: one short read
    // that finds nothing.
    const int discards = rig->device().Counters().discards;
    ExpectOwnAnswers(*rig, own, 1, 6, "after the write that sent nothing");
    EXPECT_EQ(rig->device().Counters().discards, discards + 6)
        << "IN transfers given up: the commands waited for or dropped an answer that was never owed";
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, AWriteThatSentNothing,
    ::testing::Values(HaltCase{"VendorClass", Make<VendorModuleRig>(), kOutEndpoint, 2},
                      HaltCase{"HidModule", Make<HidModuleRig>(), kOutEndpoint},
                      HaltCase{"HidKey", Make<FingerKeyRig>(), kOutEndpoint}),
    HaltCaseName);

// A command's answer is lost. Once the record's window (twice the caller's
// limit) and its trail of 1 s have passed, the IN endpoint stalls once, with
// the lost answer right behind the stall. The next command's wait ends on
// the failed read and the record ends, but nothing has read the link since
// the failure: what waits is dropped before the command is written, and it
// and every later command get their own answers.
class AWaitThatEndsOnAFailedRead : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AWaitThatEndsOnAFailedRead, StillDropsWhatWaitsBeforeTheCommand) {
    constexpr uint64_t kCallerMs = 300;
    constexpr uint64_t kTrailMs = 1000;
    // Past the window and its trail; a slow machine only adds to it.
    constexpr auto kPastTheTrail = std::chrono::milliseconds(2 * kCallerMs + kTrailMs + 100);
    std::vector<Bytes> own;
    std::unique_ptr<Rig> rig = InStep(GetParam().rig, kCallerMs, &own);
    ASSERT_NE(rig, nullptr);

    rig->arm(Fault::Lost);
    Bytes reply;
    ASSERT_EQ(rig->send(0, &reply), DEV_TIMEOUT);
    std::this_thread::sleep_for(kPastTheTrail);
    rig->device().QueueInStall(kInEndpoint);
    rig->sendAnswer(own[0]);

    reply.clear();
    ASSERT_EQ(rig->send(1, &reply), OK);
    EXPECT_EQ(reply, own[1]) << (reply == own[0] ? "the lost answer was taken for the command's" : "");
    ExpectOwnAnswers(*rig, own, 2, 4, "after the wait that ended on a failed read");
}

INSTANTIATE_TEST_SUITE_P(UsbAndHid, AWaitThatEndsOnAFailedRead, EveryLink(), LinkCaseName);

// A command's answer is lost, and from then on the IN endpoint stalls at
// every read until a command reaches the device. The next command's wait
// for the lost answer cannot finish, so commands are held back, but only
// until the record's window (twice the caller's limit) and its trail of 1 s
// have passed: then the command is written, and it and every later one
// gets its own answer.
class AnEndpointThatStallsAtEveryRead : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AnEndpointThatStallsAtEveryRead, HoldsCommandsBackForOneWindowAtMost) {
    constexpr uint64_t kCallerMs = 300;
    constexpr int64_t kTrailMs = 1000;
    // Room for a crowded machine, still short of the give-up below and of
    // the transport's own limit, which commands held back for good reach.
    constexpr int64_t kSlackMs = 2000;
    constexpr int64_t kGiveUpMs = 5000;
    constexpr auto kApart = 20ms;
    std::unique_ptr<Rig> rig = GetParam().rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig->setCallerTimeOut(kCallerMs);
    const std::vector<Bytes> own = OwnReplies(*rig);

    rig->arm(Fault::Lost);
    Bytes reply;
    ASSERT_EQ(rig->send(0, &reply), DEV_TIMEOUT);
    // The window opens where the failed read ended.
    const auto faulted = std::chrono::steady_clock::now();
    rig->device().StallInUntilOut(kInEndpoint);

    // A command begun past the window and its trail is written, however
    // slow the machine: the library's window ended no later than ours.
    constexpr int64_t kPastTheTrailMs = static_cast<int64_t>(2 * kCallerMs) + kTrailMs;
    int failed = 0;
    int failedPastTheTrail = 0;
    uint32_t rc = OK;
    do {
        reply.clear();
        const int64_t begunMs = MsSince(faulted);
        rc = rig->send(1, &reply);
        if (rc != OK) {
            ++failed;
            if (begunMs >= kPastTheTrailMs) ++failedPastTheTrail;
            std::this_thread::sleep_for(kApart);
        }
    } while (rc != OK && MsSince(faulted) < kGiveUpMs);
    const int64_t tookMs = MsSince(faulted);
    ASSERT_EQ(rc, OK) << failed << " commands failed in " << tookMs << " ms";
    EXPECT_EQ(reply, own[1]);
    EXPECT_EQ(failedPastTheTrail, 0) << "commands begun past the window and its trail were held back";
    EXPECT_LE(tookMs, kPastTheTrailMs + kSlackMs) << failed << " commands failed";
    ExpectOwnAnswers(*rig, own, 2, 4, "after the stalls ended");
}

INSTANTIATE_TEST_SUITE_P(UsbAndHid, AnEndpointThatStallsAtEveryRead, EveryLink(), LinkCaseName);

// On the HID links a read that fails with an I/O error may mean the kernel's
// driver holds the interface: the transport claims it and reads again. A
// read of the wait for a lost answer fails late in the window; the
// read after the claim waits only for what is left of the window, so the
// next command still goes when the window ends, not a whole window later.
class AHidReadThatFailsDuringTheWait : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AHidReadThatFailsDuringTheWait, IsReadAgainOnlyForWhatIsLeftOfTheWait) {
    // A window of 4 s that the read fails late in: a whole window again
    // after the failure would cost 3.2 s more, past the bound and its room
    // for a crowded machine of 2 s.
    constexpr uint64_t kCallerMs = 2000;
    constexpr auto kFailsAfter = 3200ms;
    constexpr int64_t kSlackMs = 2000;
    constexpr auto kWindow = std::chrono::milliseconds(2 * kCallerMs);
    // The window opens where the lost answer's read was given up, or later.
    // A try whose device delivered the failure only past the soonest end of
    // the window (a crowded machine held it up 0.8 s) may rightly see it
    // fail the command's own read, and is not judged; no device is held up
    // that long on every try.
    constexpr int kTries = 3;
    int excused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::vector<Bytes> own;
        std::unique_ptr<Rig> rig = InStep(GetParam().rig, kCallerMs, &own);
        ASSERT_NE(rig, nullptr);

        rig->arm(Fault::Lost);
        Bytes reply;
        ASSERT_EQ(rig->send(0, &reply), DEV_TIMEOUT);
        const auto failed = std::chrono::steady_clock::now();
        const std::vector<std::chrono::steady_clock::time_point> givenUp =
            rig->device().DiscardedInAt(kInEndpoint);
        ASSERT_FALSE(givenUp.empty());
        const auto windowEndsNoSooner = givenUp.back() + kWindow;
        const size_t served = rig->device().ServedIn(kInEndpoint).size();
        rig->device().QueueInFailure(kInEndpoint, EIO, kFailsAfter);
        reply.clear();
        const uint32_t rc = rig->send(1, &reply);
        const int64_t tookMs = MsSince(failed);
        // The device's record: when it delivered the failure.
        const std::vector<usbsim::InServed> record = rig->device().ServedIn(kInEndpoint);
        const bool pastTheWindow =
            record.size() > served && record[served].urbErrno == EIO && record[served].at >= windowEndsNoSooner;
        if (pastTheWindow && (rc != OK || reply != own[1])) {
            ++excused;
            continue;
        }
        ASSERT_EQ(rc, OK);
        EXPECT_EQ(reply, own[1]);
        EXPECT_LE(tookMs, static_cast<int64_t>(2 * kCallerMs) + kSlackMs);
        EXPECT_GE(rig->device().Counters().claims, 1) << "the failed read claimed nothing";
        return;
    }
    FAIL() << "the device delivered the failure past the soonest end of the window in all " << excused << " tries";
}

INSTANTIATE_TEST_SUITE_P(Hid, AHidReadThatFailsDuringTheWait,
                         ::testing::Values(LinkCase{"HidModule", Make<HidModuleRig>()},
                                           LinkCase{"HidKey", Make<FingerKeyRig>()}),
                         LinkCaseName);

// An answer that comes after every wait for it has ended (a lost answer
// sent after the window of twice the caller's limit, or the rest of a
// refused reply after the quiet), when no command is waiting, is dropped by
// the next command before it is written: the commands after it each get
// their own answer, however long the connection lives on.
struct PastEveryWaitCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    Fault fault;  // Lost, or Refused
    uint32_t faultedResult;
};

void PrintTo(const PastEveryWaitCase& c, std::ostream* os) { *os << c.name; }

class AnAnswerPastEveryWait : public ::testing::TestWithParam<PastEveryWaitCase> {};

TEST_P(AnAnswerPastEveryWait, ShiftsNoLaterCommand) {
    constexpr uint64_t kCallerMs = 300;
    const PastEveryWaitCase& c = GetParam();
    std::unique_ptr<Rig> rig = c.rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig->setCallerTimeOut(kCallerMs);
    const std::vector<Bytes> own = OwnReplies(*rig);

    rig->arm(c.fault);
    Bytes reply;
    EXPECT_EQ(rig->send(0, &reply), c.faultedResult);
    ExpectOwnAnswers(*rig, own, 1, 2, "after the fault");

    // The device sends the failed command's answer now, and it waits in the
    // pipe while no command is under way.
    rig->sendAnswer(own[0]);
    std::this_thread::sleep_for(100ms);
    ExpectOwnAnswers(*rig, own, 3, 6, "after the late answer came");
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, AnAnswerPastEveryWait,
    ::testing::Values(PastEveryWaitCase{"VendorClassLost", Make<VendorModuleRig>(), Fault::Lost, DEV_TIMEOUT},
                      PastEveryWaitCase{"HidModuleLost", Make<HidModuleRig>(), Fault::Lost, DEV_TIMEOUT},
                      PastEveryWaitCase{"HidKeyLost", Make<LegacyKeyRig>(), Fault::Lost, DEV_TIMEOUT},
                      PastEveryWaitCase{"VendorClassRefusedRestAfterTheQuiet", Make<VendorModuleRig>(),
                                        Fault::Refused, RECEIVE_DATA_INVALID},
                      PastEveryWaitCase{"HidKeyRefusedRestAfterTheQuiet", Make<FingerKeyRig>(), Fault::Refused,
                                        RECEIVE_DATA_INVALID}),
    [](const ::testing::TestParamInfo<PastEveryWaitCase>& param) { return std::string(param.param.name); });

// After a reply that came and was refused, the next command drops what
// arrives until the link has been quiet for the limit the refused read had
// (at least 200 ms, at most 1 s): the real answer, coming within that
// limit behind the refused reply, is dropped, not taken as the next
// command's.
struct QuietCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    uint64_t callerMs;
    std::chrono::milliseconds gap;  // from the refused reply to the answer behind it
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class TheQuietAfterARefusedReply : public ::testing::TestWithParam<QuietCase> {};

TEST_P(TheQuietAfterARefusedReply, FollowsTheLimitOfTheRefusedRead) {
    // A try whose device sent something only once the next command's quiet
    // had ended (a crowded machine held it up 300 ms or more), when that
    // command took the answer, is not judged: the answer may rightly come
    // after the quiet. No device is held up that long on every try.
    constexpr int kTries = 3;
    const QuietCase& c = GetParam();
    const auto quiet = std::chrono::milliseconds(std::clamp<uint64_t>(
        c.callerMs, OwedAnswers::kMinRestQuietMs, OwedAnswers::kMaxRestQuietMs));
    int excused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::unique_ptr<Rig> rig = c.rig();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        rig->setCallerTimeOut(c.callerMs);
        const std::vector<Bytes> own = OwnReplies(*rig);

        rig->setRefusedGap(c.gap);
        rig->arm(Fault::RefusedThenAnswer);
        Bytes reply;
        EXPECT_EQ(rig->send(0, &reply), RECEIVE_DATA_INVALID);
        const size_t served = rig->device().ServedIn(kInEndpoint).size();
        if (!JudgedAfterTheQuiet(*rig, own, served, quiet, 3, "after the refused reply")) {
            ++excused;
            continue;
        }
        return;
    }
    FAIL() << "the device sent the answer behind the refused reply past the quiet in all " << excused << " tries";
}

// Each answer comes 300 ms or more inside the quiet.
INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, TheQuietAfterARefusedReply,
    ::testing::Values(QuietCase{"VendorClass800After400", Make<VendorModuleRig>(), 800, 400ms},
                      QuietCase{"VendorClass1000After300", Make<VendorModuleRig>(), 1000, 300ms},
                      QuietCase{"VendorClass1000After600", Make<VendorModuleRig>(), 1000, 600ms},
                      QuietCase{"HidKey800After400", Make<FingerKeyRig>(), 800, 400ms},
                      QuietCase{"HidKey1000After600", Make<FingerKeyRig>(), 1000, 600ms}),
    [](const ::testing::TestParamInfo<QuietCase>& param) { return std::string(param.param.name); });

// A device that keeps sending after a refused reply, with no caller's
// time-out (the transport's 10 s default, a quiet of 1 s): the next command
// drops what comes for no more than twice the quiet and a trail of 1 s,
// however long the device goes on.
struct KeepsSendingCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    Bytes junk;  // one transfer the device keeps sending
};

void PrintTo(const KeepsSendingCase& c, std::ostream* os) { *os << c.name; }

class ADeviceThatKeepsSending : public ::testing::TestWithParam<KeepsSendingCase> {};

TEST_P(ADeviceThatKeepsSending, CostsTheNextCommandTwiceTheQuietAndATrailAtMost) {
    constexpr int64_t kQuietMs = 1000;
    constexpr int64_t kTrailMs = 1000;
    // Room for a crowded machine.
    constexpr int64_t kSlackMs = 2000;
    // Longer than the bound, by far: 10 s.
    constexpr int kTransfers = 200;
    constexpr auto kApart = 50ms;
    const KeepsSendingCase& c = GetParam();
    std::unique_ptr<Rig> rig = c.rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig->dropCallerTimeOut();
    OwnReplies(*rig);

    rig->arm(Fault::Refused);
    for (int i = 0; i < kTransfers; ++i) rig->device().QueueIn(kInEndpoint, c.junk, kApart * i);
    Bytes reply;
    EXPECT_NE(rig->send(0, &reply), OK);
    const auto sent = std::chrono::steady_clock::now();
    rig->send(1, &reply);
    EXPECT_LE(MsSince(sent), 2 * kQuietMs + kTrailMs + kSlackMs);
    rig->device().ClearIn(kInEndpoint);
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, ADeviceThatKeepsSending,
    ::testing::Values(KeepsSendingCase{"VendorClass", Make<VendorModuleRig>(),
                                       modulesim::VendorTagAdapter::frame(BadCrcFrame())},
                      KeepsSendingCase{"HidKey", Make<FingerKeyRig>(),
                                       hidsim::ReportTrain(hidsim::TrainFormat{}).cut(Bytes{0x90}).front()}),
    [](const ::testing::TestParamInfo<KeepsSendingCase>& param) { return std::string(param.param.name); });

// A lost answer behind reports of another channel, which the exchange
// passes over: the next command waits for the answer twice the limit of the
// report read that timed out, not twice the time the whole train took.
class ALostAnswerAmongOtherChannels : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ALostAnswerAmongOtherChannels, CostsTheNextCommandTwiceTheReadsLimit) {
    constexpr uint64_t kCallerMs = 300;
    // A train of 2.5 s: twice what it took is far past the bound, crowd
    // slack and all.
    constexpr int kOtherReports = 250;
    constexpr auto kApart = 10ms;
    // Room for a crowded machine.
    constexpr int64_t kSlackMs = 2000;
    std::unique_ptr<Rig> rig = GetParam().rig();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig->setCallerTimeOut(kCallerMs);
    const std::vector<Bytes> own = OwnReplies(*rig);

    hidsim::TrainFormat otherChannel;
    otherChannel.channel = 0xC1;
    const Bytes report = hidsim::ReportTrain(otherChannel).cut(Bytes{0x90, 0x00}).front();
    for (int i = 0; i < kOtherReports; ++i) rig->device().QueueIn(kInEndpoint, report, kApart * i);
    rig->arm(Fault::Lost);
    Bytes reply;
    const auto faulted = std::chrono::steady_clock::now();
    ASSERT_EQ(rig->send(0, &reply), DEV_TIMEOUT);
    const int64_t trainMs = MsSince(faulted);

    const auto sent = std::chrono::steady_clock::now();
    reply.clear();
    ASSERT_EQ(rig->send(1, &reply), OK);
    EXPECT_EQ(reply, own[1]);
    EXPECT_LE(MsSince(sent), static_cast<int64_t>(2 * kCallerMs) + kSlackMs) << "the lost answer's train took "
                                                                               << trainMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(UsbAndHid, ALostAnswerAmongOtherChannels,
                         ::testing::Values(LinkCase{"HidModule", Make<HidModuleRig>()},
                                           LinkCase{"HidKey", Make<FingerKeyRig>()}),
                         LinkCaseName);

// On a connection whose device never failed, the device sends an answer
// nobody asked for while no command waits (the last answer sent twice).
// The next command drops it before it is written, with one short read, and
// it and every later command get their own answers.
class AnAnswerNobodyAskedFor : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AnAnswerNobodyAskedFor, ShiftsNoCommandOnALinkThatNeverFailed) {
    constexpr uint64_t kCallerMs = 300;
    std::vector<Bytes> own;
    std::unique_ptr<Rig> rig = InStep(GetParam().rig, kCallerMs, &own);
    ASSERT_NE(rig, nullptr);
    rig->keepUnreadAnswers();

    rig->sendAnswer(own[3]);
    std::this_thread::sleep_for(50ms);
    ExpectOwnAnswers(*rig, own, 0, 6, "after the answer nobody asked for");
}

INSTANTIATE_TEST_SUITE_P(UsbAndHid, AnAnswerNobodyAskedFor, EveryLink(), LinkCaseName);

// A stall stands in front of an answer that waits in the pipe when a command
// starts. The read that drops what waits meets the stall, clears it and
// reads on: what stood behind the stall is dropped too, and the command and
// every later one get their own answers.
enum class StallBefore {
    // A new connection's first command; an earlier connection's answer waits.
    FirstCommand,
    // A connection whose device has owed an answer, idle: one stall, then
    // the lost answer.
    OwedConnection,
    // A lost answer; past the record's window and its trail, two stalls,
    // then the lost answer.
    PastTheTrail,
};

struct StallCase {
    const char* name;
    std::function<std::unique_ptr<Rig>()> rig;
    StallBefore where;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class AStallInFrontOfWhatWaits : public ::testing::TestWithParam<StallCase> {};

TEST_P(AStallInFrontOfWhatWaits, IsClearedAndWhatStoodBehindItIsDropped) {
    constexpr uint64_t kCallerMs = 300;
    constexpr uint64_t kTrailMs = 1000;
    constexpr auto kPastTheTrail = std::chrono::milliseconds(2 * kCallerMs + kTrailMs + 100);
    const StallCase& c = GetParam();
    std::vector<Bytes> own;
    std::unique_ptr<Rig> rig = InStep(c.rig, kCallerMs, &own);
    ASSERT_NE(rig, nullptr);
    rig->keepUnreadAnswers();

    Bytes reply;
    size_t next = 1;
    int stalls = 1;
    if (c.where == StallBefore::FirstCommand) {
        ASSERT_TRUE(rig->reconnect());
        next = 0;
    } else {
        rig->arm(Fault::Lost);
        ASSERT_EQ(rig->send(0, &reply), DEV_TIMEOUT);
        if (c.where == StallBefore::OwedConnection) {
            ExpectOwnAnswers(*rig, own, 1, 1, "after the lost answer");
            next = 2;
        } else {
            std::this_thread::sleep_for(kPastTheTrail);
            stalls = 2;
        }
    }
    const int clears = rig->device().Counters().clearHalts;
    for (int i = 0; i < stalls; ++i) rig->device().QueueInStall(kInEndpoint);
    const Bytes& waiting = c.where == StallBefore::FirstCommand ? own[3] : own[0];
    rig->sendAnswer(waiting);

    ExpectOwnAnswers(*rig, own, next, 6, "after the stall");
    EXPECT_EQ(rig->device().Counters().clearHalts, clears + stalls);
}

INSTANTIATE_TEST_SUITE_P(
    UsbAndHid, AStallInFrontOfWhatWaits,
    ::testing::Values(StallCase{"VendorClassFirstCommand", Make<VendorModuleRig>(), StallBefore::FirstCommand},
                      StallCase{"HidModuleFirstCommand", Make<HidModuleRig>(), StallBefore::FirstCommand},
                      StallCase{"HidKeyFirstCommand", Make<FingerKeyRig>(), StallBefore::FirstCommand},
                      StallCase{"VendorClassOwedConnection", Make<VendorModuleRig>(), StallBefore::OwedConnection},
                      StallCase{"HidModuleOwedConnection", Make<HidModuleRig>(), StallBefore::OwedConnection},
                      StallCase{"HidKeyOwedConnection", Make<FingerKeyRig>(), StallBefore::OwedConnection},
                      StallCase{"VendorClassPastTheTrail", Make<VendorModuleRig>(), StallBefore::PastTheTrail},
                      StallCase{"HidModulePastTheTrail", Make<HidModuleRig>(), StallBefore::PastTheTrail},
                      StallCase{"HidKeyPastTheTrail", Make<FingerKeyRig>(), StallBefore::PastTheTrail}),
    [](const ::testing::TestParamInfo<StallCase>& param) { return std::string(param.param.name); });

// A device that left the bus fails each command at once: the read that
// drops what waits fails otherwise than on a stall and ends the drop, and
// the command's own transfers fail, well within the wait a lost answer
// would cost.
class ARemovedDevice : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ARemovedDevice, FailsEachCommandAtOnce) {
    // Long enough that the wait a lost answer would cost leaves a crowded
    // machine seconds.
    constexpr uint64_t kCallerMs = 1500;
    std::vector<Bytes> own;
    std::unique_ptr<Rig> rig = InStep(GetParam().rig, kCallerMs, &own);
    ASSERT_NE(rig, nullptr);

    rig->removeDevice();
    for (size_t i = 0; i < 3; ++i) {
        Bytes reply;
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_NE(rig->send(i, &reply), OK) << "command " << i;
        EXPECT_LT(MsSince(sent), static_cast<int64_t>(2 * kCallerMs)) << "command " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(UsbAndHid, ARemovedDevice, EveryLink(), LinkCaseName);

// A report train written on its own (the exchange's write_report, not
// through a whole command) is a command all the same: what already waits,
// here an answer nobody asked for, is dropped before it is written, so the
// read after it takes its own answer.
TEST(AReportTrainWrittenOnItsOwn, DropsWhatWaitsBeforeItIsWritten) {
    FingerKeyRig rig;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig.setCallerTimeOut(300);
    Bytes own;
    ASSERT_EQ(rig.sendHalves(0, &own), OK);
    ASSERT_EQ(rig.sendHalves(1, &own), OK);

    const Bytes unasked{0x6A, 0x82};
    rig.sendAnswer(unasked);
    std::this_thread::sleep_for(50ms);
    Bytes reply;
    ASSERT_EQ(rig.sendHalves(1, &reply), OK);
    EXPECT_EQ(reply, own);
}

}  // namespace
