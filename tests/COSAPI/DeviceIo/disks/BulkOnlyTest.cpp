// The USB bulk-only disk transport against an emulated mass-storage
// interface: real libusb on a umockdev testbed, whose device side reads the
// command block wrappers, plays the data phase and answers status wrappers
// (with faults) for a scripted SCSI target.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/MassStorageLibusb.h"
#include "sim/scsi/BulkOnlyFunction.h"
#include "sim/scsi/ScriptedTarget.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using scsisim::Bytes;
using scsisim::ScsiResult;
using scsisim::StatusFault;

constexpr uint16_t kVendor = 0x7e4b;
constexpr uint16_t kBlockDisk = 0x0d10;  // row 24
constexpr uint16_t kFenux = 0x0f02;      // row 34

Bytes Command(const Bytes& cdb, const Bytes& data = {}) {
    Bytes in{static_cast<uint8_t>(cdb.size())};
    in.insert(in.end(), cdb.begin(), cdb.end());
    in.insert(in.end(), data.begin(), data.end());
    return in;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 5);
    return bytes;
}

std::vector<std::string> Listed(uint32_t (*enumerate)(void*, char*, uint32_t*, uint32_t*)) {
    char buffer[1024];
    uint32_t size = sizeof buffer;
    uint32_t count = 0;
    EXPECT_EQ(enumerate(nullptr, buffer, &size, &count), DeviceIoRet::OK);
    std::vector<std::string> paths;
    for (uint32_t offset = 0, i = 0; i < count; ++i) {
        paths.emplace_back(buffer + offset);
        offset += static_cast<uint32_t>(paths.back().size()) + 1;
    }
    return paths;
}

TEST(BulkOnlyEnumeration, OnlyBulkOnlyInterfacesOfTheRowsIds) {
    usbsim::Testbed testbed;
    ASSERT_TRUE(testbed.InMockEnvironment());
    testbed.AddDevice(scsisim::BulkOnlyDescription(kVendor, kBlockDisk, 1, 2));
    testbed.AddDevice(scsisim::BulkOnlyDescription(kVendor, kFenux, 1, 3));
    // The same ids on a control/bulk/interrupt interface, and on a vendor one.
    usbsim::DeviceDescription cbi = scsisim::BulkOnlyDescription(kVendor, kBlockDisk, 1, 4);
    cbi.interfaces[0].altSettings[0].interfaceProtocol = 0x01;
    testbed.AddDevice(cbi);
    testbed.AddDevice(usbsim::DeviceDescription::VendorBulk(kVendor, kBlockDisk, 1, 5));
    usbsim::DeviceDescription rbc = scsisim::BulkOnlyDescription(kVendor, 0x0d13, 1, 6);
    rbc.interfaces[0].altSettings[0].interfaceSubClass = 0x01;
    testbed.AddDevice(rbc);

    EXPECT_EQ(Listed(MassStorage_EnumDevice_BlockDisk_Ex_Libusb), (std::vector<std::string>{"0001:0002:00"}));
    EXPECT_EQ(Listed(MassStorage_EnumDevice_FenuxH407_Ex_Libusb), (std::vector<std::string>{"0001:0003:00"}));
    EXPECT_EQ(Listed(MassStorage_EnumDevice_ZQDisk_Ex_Libusb), (std::vector<std::string>{"0001:0006:00"}));
    EXPECT_TRUE(Listed(MassStorage_EnumDevice_TaxDisk_Ex_Libusb).empty());

    void* disk = nullptr;
    // The vendor-class interface of the same ids is no disk.
    EXPECT_EQ(MassStorage_Connect_Ex_Libusb("0001:0005:00", nullptr, &disk), DeviceIoRet::UNKOWN);
    EXPECT_EQ(MassStorage_Connect_Ex_Libusb("", nullptr, &disk), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(disk, nullptr);
}

class BulkOnly : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        ASSERT_EQ(MassStorage_Connect_Ex_Libusb(device.PathName(0).c_str(), nullptr, &disk), DeviceIoRet::OK);
    }
    void TearDown() override {
        if (disk != nullptr) {
            EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(disk, nullptr), DeviceIoRet::OK);
        }
    }

    uint32_t Send(uint32_t mode, const Bytes& in, Bytes* out = nullptr, uint32_t readLen = 0) {
        Bytes buffer(readLen + 1);
        uint32_t length = readLen;
        const uint32_t rc =
            MassStorage_SendCmd_Ex_Libusb(disk, &ctx(mode), in.data(), static_cast<uint32_t>(in.size()), buffer.data(),
                                          &length);
        if (out != nullptr) *out = Bytes(buffer.begin(), buffer.begin() + (rc == 0 ? length : 0));
        return rc;
    }
    _deviceContext& ctx(uint32_t mode) {
        context.mode = mode;
        return context;
    }
    // The OUT transfers after the command block wrappers so far.
    std::vector<usbsim::OutRecord> Outs() { return device.OutTransfers(); }

    usbsim::Testbed testbed;
    usbsim::Device& device = testbed.AddDevice(scsisim::BulkOnlyDescription(kVendor, kBlockDisk, 1, 2));
    scsisim::ScriptedTarget target;
    scsisim::BulkOnlyFunction function{device, target};
    void* disk = nullptr;
    _deviceContext context = [] {
        _deviceContext c{};
        c.timeoutValid = 1;
        c.timeout = 2000;
        return c;
    }();
};

TEST_F(BulkOnly, WrappersCarryTagsLengthsDirectionAndUnit) {
    const Bytes writeBlock = {0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};
    const Bytes data = Pattern(512, 1);
    ASSERT_EQ(Send(1, Command(writeBlock, data)), DeviceIoRet::OK);
    target.Queue(ScsiResult::Good(Pattern(64, 9)));
    Bytes out;
    context.lunValid = 1;
    context.lun = 0x103;  // only the low byte travels
    ASSERT_EQ(Send(2, Command({0x3C, 0x01, 0x05}), &out, 64), DeviceIoRet::OK);
    EXPECT_EQ(out, Pattern(64, 9));

    const auto cbws = function.Commands();
    ASSERT_EQ(cbws.size(), 2u);
    EXPECT_EQ(cbws[0].signature, 0x43425355u);
    EXPECT_EQ(cbws[0].tag, 1u);
    EXPECT_EQ(cbws[0].dataLength, 512u);
    EXPECT_EQ(cbws[0].flags, 0x00);
    EXPECT_EQ(cbws[0].lun, 0);
    EXPECT_EQ(cbws[0].cdbLength, 16);
    EXPECT_EQ(cbws[0].cdb, writeBlock);
    EXPECT_EQ(cbws[0].data, data);
    EXPECT_EQ(cbws[1].tag, 2u);
    EXPECT_EQ(cbws[1].dataLength, 64u);
    EXPECT_EQ(cbws[1].flags, 0x80);
    EXPECT_EQ(cbws[1].lun, 0x03);
    EXPECT_EQ(cbws[1].cdbLength, 3);
    Bytes padded = {0x3C, 0x01, 0x05};
    padded.resize(16, 0);
    EXPECT_EQ(cbws[1].cdb, padded);
    ASSERT_EQ(target.Commands().size(), 2u);
    EXPECT_EQ(target.Commands()[0].dataOut, data);
}

TEST_F(BulkOnly, WriteWithoutDataGoesStraightToTheStatus) {
    ASSERT_EQ(Send(1, Command({0xFC, 0x20})), DeviceIoRet::OK);
    const auto outs = Outs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].data.size(), kBulkOnlyCbwBytes);
    EXPECT_EQ(function.Commands()[0].dataLength, 0u);
}

TEST_F(BulkOnly, ReadOfDataAndStatusInOneTransfer) {
    function.SendDataWithStatus(true);
    target.Queue(ScsiResult::Good(Pattern(512, 3)));
    Bytes out;
    ASSERT_EQ(Send(2, Command({0x3C, 0x01}), &out, 512), DeviceIoRet::OK);
    EXPECT_EQ(out, Pattern(512, 3));
    // The status wrapper is read on its own after the data phase.
    EXPECT_EQ(device.Counters().inServed, 2);
}

TEST_F(BulkOnly, StatusWrapperDecidesTheResult) {
    struct Case {
        const char* what;
        StatusFault fault;
        uint32_t expected;
    };
    const Case cases[] = {
        {"status 1", {StatusFault::Kind::Status, 1}, DeviceIoRet::COMMAND_INVALID},
        {"phase error", {StatusFault::Kind::Status, 2}, DeviceIoRet::COMMUNICATE_FAIL},
        {"another tag", {StatusFault::Kind::WrongTag, 0}, DeviceIoRet::RECEIVE_DATA_INVALID},
        {"no signature", {StatusFault::Kind::WrongSignature, 0}, DeviceIoRet::RECEIVE_DATA_INVALID},
        {"cut short", {StatusFault::Kind::Short, 0}, DeviceIoRet::RECEIVE_DATA_INVALID},
    };
    for (const Case& c : cases) {
        function.InjectStatusFault(c.fault);
        EXPECT_EQ(Send(1, Command({0xFC, 0x20}, {1, 2, 3})), c.expected) << c.what << " (write)";
        function.InjectStatusFault(c.fault);
        target.Queue(ScsiResult::Good(Pattern(32, 7)));
        Bytes out;
        EXPECT_EQ(Send(2, Command({0x3C, 0x01}), &out, 32), c.expected) << c.what << " (read)";
    }
    // The device keeps in step.
    EXPECT_EQ(Send(1, Command({0xFC, 0x20})), DeviceIoRet::OK);
    target.Queue(ScsiResult::CheckCondition(0x05, 0x24, 0x00));
    EXPECT_EQ(Send(1, Command({0xFC, 0x20})), DeviceIoRet::COMMAND_INVALID);
}

TEST_F(BulkOnly, StallEndsTheDataPhaseAndTheStatusIsStillRead) {
    // A read that stops after 100 bytes: the halt is cleared and the status
    // says whether the bytes that came are the answer.
    function.StallNextDataIn(100);
    target.Queue(ScsiResult::Good(Pattern(512, 4)));
    Bytes out;
    ASSERT_EQ(Send(2, Command({0x3C, 0x01}), &out, 512), DeviceIoRet::OK);
    EXPECT_EQ(out, Pattern(100, 4));
    EXPECT_EQ(device.Counters().clearHalts, 1);

    function.StallNextDataIn(0);
    target.Queue(ScsiResult::CheckCondition(0x05, 0x24, 0x00));
    EXPECT_EQ(Send(2, Command({0x3C, 0x01}), &out, 512), DeviceIoRet::COMMAND_INVALID);

    // A refused data-out phase: the status that follows it is read.
    function.StallNextDataOut();
    EXPECT_EQ(Send(1, Command({0x3B, 0x02}, Pattern(512, 5))), DeviceIoRet::COMMAND_INVALID);

    // A status read that stalls once is read again after the halt is cleared.
    function.StallNextStatusOnce();
    EXPECT_EQ(Send(1, Command({0xFC, 0x20})), DeviceIoRet::OK);

    // Every command kept its own status: the next one is in step.
    target.Queue(ScsiResult::Good(Pattern(16, 6)));
    ASSERT_EQ(Send(2, Command({0x3C, 0x01}), &out, 16), DeviceIoRet::OK);
    EXPECT_EQ(out, Pattern(16, 6));
    const auto cbws = function.Commands();
    EXPECT_EQ(cbws.back().tag, static_cast<uint32_t>(cbws.size()));
}

TEST_F(BulkOnly, ShortDataPhaseEndsAtItsShortPacket) {
    // 4 of 16 bytes, then a status whose residue says 12 did not come.
    target.Queue(ScsiResult::Good(Pattern(4, 1)));
    Bytes out;
    ASSERT_EQ(Send(2, Command({0x3C, 0x01}), &out, 16), DeviceIoRet::OK);
    EXPECT_EQ(out, Pattern(4, 1));
    // A device that skips the data phase and sends its status at once.
    target.Queue(ScsiResult::CheckCondition(0x05, 0x24, 0x00));
    EXPECT_EQ(Send(2, Command({0x3C, 0x01}), &out, 16), DeviceIoRet::COMMAND_INVALID);
    target.Queue(ScsiResult::Good());
    ASSERT_EQ(Send(2, Command({0x3C, 0x01}), &out, 16), DeviceIoRet::OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(function.ResetRequests(), 0);
}

// A command block of 16 bytes whose second byte numbers the command; the
// echoing target answers a read with it.
Bytes Numbered(uint8_t n) {
    Bytes cdb(16, 0);
    cdb[0] = 0x3C;
    cdb[1] = n;
    return cdb;
}

TEST_F(BulkOnly, AfterAFaultTheNextCommandsGetTheirOwnAnswers) {
    using std::chrono::milliseconds;
    target.SetEcho(true);
    // The limit of a command whose answer comes late; the late answer comes
    // far past it: a host thread held up inside the command for a second
    // still reads before it comes, so only a library that waits past its
    // limit takes it.
    constexpr uint32_t kLateCommandMs = 200;
    constexpr milliseconds kLate{1500};
    // Commands the device answers at once get a limit far past any hold-up
    // of a thread on a crowded machine.
    constexpr uint32_t kAnsweredMs = 5000;
    struct Case {
        const char* what;
        std::function<void()> fault;
        uint32_t mode;
        uint32_t expected;
        bool reset;  // the device had to be brought back in step
        bool late = false;  // the device answers the faulted command late
    };
    const Case cases[] = {
        {"late status", [&] { function.AnswerNextLate(kLate); }, 1, DeviceIoRet::COMMUNICATE_FAIL, true, true},
        {"late data", [&] { function.AnswerNextLate(kLate); }, 2, DeviceIoRet::TIMEOUT, true, true},
        {"over-long data phase", [&] { function.OverlongNextDataIn(20); }, 2, DeviceIoRet::RECEIVE_DATA_INVALID, true},
        {"phase error", [&] { function.InjectStatusFault({StatusFault::Kind::Status, 2}); }, 2,
         DeviceIoRet::COMMUNICATE_FAIL, true},
        {"empty packet before the status (write)", [&] { function.EmptyPacketBeforeNextStatus(); }, 1,
         DeviceIoRet::OK, false},
        {"empty packet before the status (read)", [&] { function.EmptyPacketBeforeNextStatus(); }, 2,
         DeviceIoRet::OK, false},
        {"wrapper taken in part", [&] { function.TakePartOfNextWrapper(10); }, 2, DeviceIoRet::OK, false},
    };
    uint8_t number = 0;
    for (const Case& c : cases) {
        const int resetsBefore = function.ResetRequests();
        c.fault();
        Bytes out;
        const Bytes first = Numbered(++number);
        context.timeout = c.late ? kLateCommandMs : kAnsweredMs;
        const uint32_t rc = c.mode == 1 ? Send(1, Command({0xFC, 0x20})) : Send(2, Command(first), &out, 16);
        EXPECT_EQ(rc, c.expected) << c.what;
        if (c.mode == 2 && rc == DeviceIoRet::OK) {
            EXPECT_EQ(out, first) << c.what;
        }
        EXPECT_EQ(function.ResetRequests() - resetsBefore, c.reset ? 1 : 0) << c.what;
        // Whatever the device still meant to send would have come by now.
        std::this_thread::sleep_for(kLate + milliseconds(100));
        context.timeout = kAnsweredMs;
        for (int i = 0; i < 3; ++i) {
            const Bytes cdb = Numbered(++number);
            ASSERT_EQ(Send(2, Command(cdb), &out, 16), DeviceIoRet::OK) << c.what << ", command " << i;
            EXPECT_EQ(out, cdb) << c.what << ", command " << i;
        }
    }
    // Every wrapper went whole and in order: the device saw no stray bytes.
    for (const auto& cbw : function.Commands()) EXPECT_EQ(cbw.signature, 0x43425355u);
}

TEST_F(BulkOnly, AHangUpMidExchangeIsAnError) {
    function.AnswerNextLate(std::chrono::seconds(5));
    std::thread unplug([&] {
        device.WaitForWaitingIn(scsisim::kBulkOnlyInEndpoint, 1, std::chrono::seconds(2));
        device.Unplug();
    });
    Bytes out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(Send(2, Command(Numbered(1)), &out, 16), DeviceIoRet::OK);
    unplug.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(Send(2, Command(Numbered(2)), &out, 16), DeviceIoRet::OK);
}

TEST_F(BulkOnly, BadExchangesAreRefusedBeforeAnythingIsSent) {
    Bytes out;
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    const Bytes write = Command({0xFC, 0x20});
    struct Case {
        const char* what;
        uint32_t rc;
    };
    const Case cases[] = {
        {"block of 17", Send(1, Command(Bytes(17, 0)))},
        {"block of 0", Send(1, Bytes{0x00})},
        {"read with data", Send(2, Command({0x3C}, {0x00}), &out, 8)},
        {"write without output", MassStorage_SendCmd_Ex_Libusb(disk, &ctx(1), write.data(), 3, nullptr, &length)},
        {"write without length", MassStorage_SendCmd_Ex_Libusb(disk, &ctx(1), write.data(), 3, buffer, nullptr)},
        {"no input", MassStorage_SendCmd_Ex_Libusb(disk, &ctx(1), nullptr, 0, buffer, &length)},
        {"no handle", MassStorage_SendCmd_Ex_Libusb(nullptr, &ctx(1), write.data(), 3, buffer, &length)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, DeviceIoRet::ARGUMENTBAD) << c.what;
    EXPECT_EQ(Send(3, write), DeviceIoRet::CALL_NOT_SUPPORTED);
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(disk, nullptr, write.data(), 3, buffer, &length),
              DeviceIoRet::CALL_NOT_SUPPORTED);
    EXPECT_TRUE(Outs().empty());
    EXPECT_EQ(MassStorage_Reset_Ex_Libusb(disk, nullptr, nullptr, nullptr), DeviceIoRet::OK);
}

TEST_F(BulkOnly, TheKernelDriverGetsTheInterfaceBack) {
    ASSERT_EQ(Send(1, Command({0xFC, 0x20})), DeviceIoRet::OK);
    ASSERT_EQ(MassStorage_DisConnect_Ex_Libusb(disk, nullptr), DeviceIoRet::OK);
    disk = nullptr;
    EXPECT_EQ(device.BoundDriver(0), "usb-storage");
    EXPECT_EQ(device.Counters().detaches, device.Counters().attaches);
}

}  // namespace
