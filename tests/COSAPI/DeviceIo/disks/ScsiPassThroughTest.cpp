// The SCSI pass-through disk transport against emulated SCSI devices: real
// opendir, stat, open and ioctl(SG_IO) on sysfs and /dev of a umockdev
// testbed, whose disk nodes answer through a scripted SCSI target.
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/MassStorage.h"
#include "sim/scsi/ScriptedTarget.h"
#include "sim/scsi/ScsiTestbed.h"

namespace {

using scsisim::Bytes;
using scsisim::ScsiDeviceDescription;
using scsisim::ScsiResult;

constexpr uint32_t kEnumBufferSize = 4096;
// A disk command waits a minute when the context gives no time-out.
constexpr unsigned kDiskDefaultTimeoutMs = 60000;

// Describes a device with a block node and no generic node. Give each disk in a test its own
// minor, since nodes are looked up by their device numbers.
ScsiDeviceDescription Disk(const std::string& address, const std::string& vendor, const std::string& block,
                           unsigned minor, const std::string& type = "0") {
    ScsiDeviceDescription d;
    d.address = address;
    d.vendor = vendor;
    d.type = type;
    d.blockName = block;
    d.blockMinor = minor;
    return d;
}

// The paths one row's enumerator lists, in its order.
std::vector<std::string> Listed(uint32_t (*enumerate)(void*, char*, uint32_t*, uint32_t*), uint32_t* sizeOut = nullptr) {
    char buffer[kEnumBufferSize];
    // Goes in as the buffer's capacity and comes back as the bytes the list takes.
    uint32_t size = sizeof buffer;
    uint32_t count = 0;
    // EXPECT does not stop the helper: if the call fails and leaves the count at 0, the result is
    // an empty list beside the recorded failure.
    EXPECT_EQ(enumerate(nullptr, buffer, &size, &count), DeviceIoRet::OK);
    std::vector<std::string> paths;
    // The paths lie back to back, each ended by a zero byte. "/dev/sdb" has 8 characters, so the
    // next path starts at offset 9.
    for (uint32_t offset = 0, i = 0; i < count; ++i) {
        paths.emplace_back(buffer + offset);
        offset += static_cast<uint32_t>(paths.back().size()) + 1;
    }
    if (sizeOut != nullptr) *sizeOut = size;
    return paths;
}

class ScsiEnumeration : public ::testing::Test {
protected:
    // Outside the mock environment the calls would reach the machine's own sysfs and /dev. A fatal
    // failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    scsisim::ScsiTestbed testbed;
};

TEST_F(ScsiEnumeration, VendorFiltersAndOrderOfEveryRow) {
    // Host and target entries sit beside the devices in sysfs and must be skipped, because they
    // are not devices.
    testbed.AddOtherEntry("host0");
    testbed.AddOtherEntry("target0:0:0");
    // The generic node is passed over for the block node of the same disk.
    ScsiDeviceDescription generic = Disk("2:0:0:0", "Generic ", "sdb", 16);
    generic.genericName = "sg2";
    generic.genericMinor = 2;
    testbed.AddDevice(generic, nullptr);
    // A CD-type device reached only through its generic node.
    ScsiDeviceDescription cd;
    // With no block name set, the generic node is the only way to reach this device, so its path
    // must be /dev/sg0.
    cd.address = "0:0:0:0";
    cd.vendor = "Vosk    ";
    cd.type = "5";
    cd.genericName = "sg0";
    testbed.AddDevice(cd, nullptr);
    // Added ahead of lower addresses on purpose. Sorting is by number, so host 10 comes after host
    // 2; sorting as text would put it first.
    testbed.AddDevice(Disk("10:0:0:0", "TRVX    ", "sdd", 48), nullptr);
    testbed.AddDevice(Disk("1:0:0:0", "Dulk    ", "sdc", 32), nullptr);
    // The vendor matches the secure rows, so only the type can keep this device out.
    testbed.AddDevice(Disk("3:0:0:0", "Generic ", "st0", 64, "1"), nullptr);  // a tape
    // The type is acceptable here and only the vendor is not, the reverse of the tape.
    testbed.AddDevice(Disk("4:0:0:0", "Other   ", "sde", 80), nullptr);
    testbed.AddDevice(Disk("2:0:1:0", "Initio", "sdf", 96), nullptr);  // no padding at all

    // Both lists are in address order, not in the order of adding: 0:0:0:0, 2:0:0:0, 10:0:0:0 for
    // the first and 1:0:0:0, 2:0:1:0 for the second.
    const std::vector<std::string> secure = {"/dev/sg0", "/dev/sdb", "/dev/sdd"};
    const std::vector<std::string> dulk = {"/dev/sdc", "/dev/sdf"};
    struct Row {
        uint32_t (*enumerate)(void*, char*, uint32_t*, uint32_t*);
        std::vector<std::string> paths;
    };
    // Rows with equal expectations still have their own entry points, so each is called. The last
    // one takes only the TRVX disk and leaves out "Generic".
    const Row rows[] = {
        {MassStorage_EnumDevice_Ex, secure},
        {MassStorage_EnumDevice_3639_Ex, dulk},
        {MassStorage_EnumDevice_3861_Ex, dulk},
        {MassStorage_EnumDevice_261_Ex, dulk},
        {MassStorage_EnumDevice_QOLNDisk_Ex, secure},
        {MassStorage_EnumDevice_BolmiDisk1_Ex, secure},
        {MassStorage_EnumDevice_FPDisk_TestCOS_Ex, secure},
        {MassStorage_EnumDevice_BolmiDisk2_Ex, secure},
        {MassStorage_EnumDevice_BolmiDisk3_Ex, secure},
        {MassStorage_EnumDevice_TFCard_Ex, {"/dev/sdd"}},
    };
    for (const Row& row : rows) EXPECT_EQ(Listed(row.enumerate), row.paths);

    // Through the catalogue: the "Generic" disk once under each of its six
    // rows, with the same path.
    DeviceIoEnumRecord records[64];
    // In: the number of records there is room for. Out: the number filled in, which bounds the
    // loop below.
    uint32_t count = 64;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DeviceIoRet::OK);
    std::vector<uint32_t> typesOfSdb;
    for (uint32_t i = 0; i < count; ++i) {
        if (std::string(records[i].path) == "/dev/sdb") typesOfSdb.push_back(records[i].devType);
    }
    // The order is checked too: records follow the order of the catalogue's rows, in which 31
    // comes after 33.
    EXPECT_EQ(typesOfSdb, (std::vector<uint32_t>{16, 23, 27, 32, 33, 31}));
}

TEST_F(ScsiEnumeration, NoDevicesGivesOneByteAndNoPath) {
    uint32_t size = 0;
    // Starts at a non-zero value, so the 0 expected further down must have been written by a call.
    uint32_t count = 7;
    // Without the SCSI layer there is nothing to list.
    EXPECT_EQ(MassStorage_EnumDevice_Ex(nullptr, nullptr, &size, &count), DeviceIoRet::ENUM_FAIL);
    // A host entry alone brings the SCSI layer into being. From here on an empty list is a
    // success, no longer ENUM_FAIL.
    testbed.AddOtherEntry("host0");
    EXPECT_TRUE(Listed(MassStorage_EnumDevice_Ex, &size).empty());
    // An empty list is still one byte long: the zero byte that closes the list.
    EXPECT_EQ(size, 1u);
    size = 0;
    // A null buffer asks only for the size and count, and succeeds even though the size passed in
    // is 0.
    EXPECT_EQ(MassStorage_EnumDevice_Ex(nullptr, nullptr, &size, &count), DeviceIoRet::OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(MassStorage_EnumDevice_Ex(nullptr, nullptr, nullptr, &count), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(MassStorage_EnumDevice_Ex(nullptr, nullptr, &size, nullptr), DeviceIoRet::ARGUMENTBAD);
}

TEST_F(ScsiEnumeration, ShortBufferIsRefusedWithTheFullSize) {
    testbed.AddDevice(Disk("0:0:0:0", "Generic ", "sdb", 16), nullptr);
    testbed.AddDevice(Disk("0:0:1:0", "TRVX    ", "sdc", 32), nullptr);
    // sizeof a literal counts its ending zero byte, so this is 9 + 9 + 1 = 19, the last byte
    // closing the list.
    const uint32_t needed = sizeof "/dev/sdb" + sizeof "/dev/sdc" + 1;
    // 18 is one byte too few, and 10 would hold the first path and a closing byte. Both are
    // refused, so a caller never gets a shortened list.
    for (uint32_t capacity : {needed - 1, 10u, 1u}) {
        char buffer[64];
        // A known fill pattern shows whether the refused call touched the buffer.
        std::memset(buffer, 0x5A, sizeof buffer);
        uint32_t size = capacity;
        uint32_t count = 0;
        EXPECT_EQ(MassStorage_EnumDevice_Ex(nullptr, buffer, &size, &count), DeviceIoRet::BUFFER_TOO_SMALL) << capacity;
        // On refusal the size is replaced by the full need, so a caller can allocate that much and
        // call again. It has to be set afresh for each capacity.
        EXPECT_EQ(size, needed);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(static_cast<uint8_t>(buffer[0]), 0x5A) << "nothing is written";
    }
    uint32_t size = 0;
    EXPECT_EQ(Listed(MassStorage_EnumDevice_Ex, &size), (std::vector<std::string>{"/dev/sdb", "/dev/sdc"}));
    EXPECT_EQ(size, needed);
}

// Several nodes in /dev may carry the same device numbers. The one of the right kind with the
// latest modification time gives the path.
TEST_F(ScsiEnumeration, NewestNodeWithTheNumbersIsTaken) {
    ScsiDeviceDescription d;
    d.address = "0:0:0:0";
    d.genericName = "sg0";
    d.genericMinor = 0;
    testbed.AddDevice(d, nullptr);
    testbed.SetNodeTime("sg0", 1000000);
    // The three character nodes share 21:0 and have times 1000000, 2000000 and 1500000, so this
    // one wins. The older node is added after it, which shows that the order of adding does not
    // decide.
    testbed.AddNode("disk-sg", false, 21, 0, 2000000);
    testbed.AddNode("old-sg", false, 21, 0, 1500000);
    testbed.AddNode("blk-sg", true, 21, 0, 3000000);  // a block node is not a generic node
    EXPECT_EQ(Listed(MassStorage_EnumDevice_Ex), (std::vector<std::string>{"/dev/disk-sg"}));
}

class ScsiExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        // The target answers for this disk, so a test scripts its replies through `target` and
        // reads the raw requests from `testbed`.
        testbed.AddDevice(Disk("0:0:0:0", "Generic ", "sdb", 16), &target);
        // The node must exist before this call, because connecting opens it.
        ASSERT_EQ(MassStorage_Connect_Ex("/dev/sdb", nullptr, &disk), DeviceIoRet::OK);
    }
    void TearDown() override {
        // TearDown also runs after SetUp has failed, when there may be no handle to close.
        if (disk != nullptr) {
            EXPECT_EQ(MassStorage_DisConnect_Ex(disk, nullptr), DeviceIoRet::OK);
        }
    }

    // Builds the transport's input: one byte with the command block's length, the block, then any
    // data to write. The block {0xFC, 0x20} without data becomes 02 FC 20.
    static Bytes Command(const Bytes& cdb, const Bytes& data = {}) {
        Bytes in{static_cast<uint8_t>(cdb.size())};
        in.insert(in.end(), cdb.begin(), cdb.end());
        in.insert(in.end(), data.begin(), data.end());
        return in;
    }
    // Sends one command in mode 1 (write) or 2 (read), with the fixture's time-out fields in a
    // fresh context. A test sets those fields before calling.
    uint32_t Send(uint32_t mode, const Bytes& in, Bytes* out = nullptr, uint32_t readLen = 0) {
        _deviceContext ctx{};
        ctx.mode = mode;
        ctx.timeoutValid = timeoutValid;
        ctx.timeout = timeout;
        Bytes buffer(readLen);
        // Goes in as the room in the buffer and comes back as the bytes received.
        uint32_t length = readLen;
        const uint32_t rc = MassStorage_SendCmd_Ex(disk, &ctx, in.data(), static_cast<uint32_t>(in.size()),
                                                   buffer.data(), &length);
        // Only the reported bytes are copied, so a short answer shows as a shorter vector. After a
        // failure the length is not relied on and the result is empty.
        if (out != nullptr) *out = Bytes(buffer.begin(), buffer.begin() + (rc == 0 ? length : 0));
        return rc;
    }

    scsisim::ScsiTestbed testbed;
    scsisim::ScriptedTarget target;
    void* disk = nullptr;
    uint8_t timeoutValid = 0;
    uint64_t timeout = 0;
};

// The input is 1 + 16 + 512 = 529 bytes. The length byte is consumed by the transport: the request
// must carry exactly the 16-byte block and, apart from it, the 512 data bytes.
TEST_F(ScsiExchange, WriteCarriesTheBlockAndItsData) {
    const Bytes cdb = {0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};
    const Bytes data(512, 0xA5);
    ASSERT_EQ(Send(1, Command(cdb, data)), DeviceIoRet::OK);
    const auto requests = testbed.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The sg interface requires 'S' here and rejects a request header without it.
    EXPECT_EQ(requests[0].interfaceId, 'S');
    EXPECT_EQ(requests[0].direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(requests[0].cdb, cdb);
    EXPECT_EQ(requests[0].dxferLen, 512u);
    EXPECT_EQ(requests[0].dataOut, data);
    // Room for sense data, where the disk explains a failed command.
    EXPECT_EQ(requests[0].mxSbLen, 32u);
    EXPECT_EQ(requests[0].timeoutMs, kDiskDefaultTimeoutMs);
    // The request shows what the transport asked for; this shows what reached the target.
    ASSERT_EQ(target.Commands().size(), 1u);
    EXPECT_EQ(target.Commands()[0].dataOut, data);
}

// The length byte 2 accounts for all the remaining input, so nothing is left to send as data and
// the transfer length must be 0.
TEST_F(ScsiExchange, WriteOfTheBlockAloneHasNoDataPhase) {
    const Bytes cdb = {0xFC, 0x20};
    ASSERT_EQ(Send(1, Command(cdb)), DeviceIoRet::OK);
    const auto requests = testbed.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].cmdLen, 2u);
    EXPECT_EQ(requests[0].dxferLen, 0u);
    EXPECT_TRUE(requests[0].dataOut.empty());
}

TEST_F(ScsiExchange, ReadReportsTheBytesTheDiskSent) {
    const Bytes cdb = {0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};
    Bytes full(512);
    // Neighbouring bytes differ, so shifted data would be noticed. Values wrap at 256: index 100
    // holds 300 - 256 = 44.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 3);
    target.Queue(ScsiResult::Good(full));
    // Replies are used in the order queued, one for each command. This one sends 100 of the 512
    // bytes asked, so the reported length must drop to 100.
    target.Queue(ScsiResult::Good(Bytes(100, 0x42)));
    Bytes out;
    ASSERT_EQ(Send(2, Command(cdb), &out, 512), DeviceIoRet::OK);
    EXPECT_EQ(out, full);
    EXPECT_EQ(testbed.Requests()[0].direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(testbed.Requests()[0].dxferLen, 512u);
    // A short answer is reported as short, not as the length asked.
    ASSERT_EQ(Send(2, Command(cdb), &out, 512), DeviceIoRet::OK);
    EXPECT_EQ(out, Bytes(100, 0x42));
}

// Three different failures end in the same code: a check condition, a failing ioctl and another
// bad SCSI status.
TEST_F(ScsiExchange, FailuresOfTheCommandAreCommunicationFailures) {
    // The ioctl itself succeeds here and only the SCSI status tells of the failure, so checking
    // the ioctl's return value alone would miss it.
    target.Queue(ScsiResult::CheckCondition(0x05, 0x20, 0x00));
    EXPECT_EQ(Send(1, Command({0x3B, 0x02})), DeviceIoRet::COMMUNICATE_FAIL);
    // Now the system call fails, before there is any SCSI status to look at.
    testbed.FailNextRequest(EIO);
    Bytes out;
    EXPECT_EQ(Send(2, Command({0x3C, 0x01}), &out, 16), DeviceIoRet::COMMUNICATE_FAIL);
    target.Queue(ScsiResult{0x18, {}, {}});  // reservation conflict
    EXPECT_EQ(Send(1, Command({0x3B, 0x02})), DeviceIoRet::COMMUNICATE_FAIL);
    // With no reply queued the target reports success. The same handle works again, so a failed
    // command does not spoil the connection.
    EXPECT_EQ(Send(1, Command({0x3B, 0x02})), DeviceIoRet::OK);
}

// The context's value counts only if it is marked valid and is not 0; otherwise the default of
// 60000 applies.
TEST_F(ScsiExchange, ContextTimeOutGoesIntoTheRequest) {
    struct Case {
        uint8_t valid;
        uint64_t timeout;
        unsigned expected;
    };
    // The request's field is 32 bits wide, so 2^40 is held at 0xFFFFFFFF. Plain truncation would
    // keep only the low 32 bits, which are all 0.
    for (const Case& c : {Case{1, 2500, 2500}, Case{1, 0, kDiskDefaultTimeoutMs}, Case{0, 2500, kDiskDefaultTimeoutMs},
                          Case{1, 1ull << 40, 0xFFFFFFFFu}}) {
        timeoutValid = c.valid;
        timeout = c.timeout;
        // Drops the earlier cases' requests, so that index 0 below is the one just sent.
        testbed.ClearRequests();
        ASSERT_EQ(Send(1, Command({0x00, 0x00, 0x00, 0x00, 0x00, 0x00})), DeviceIoRet::OK);
        EXPECT_EQ(testbed.Requests().at(0).timeoutMs, c.expected);
    }
}

TEST_F(ScsiExchange, BadExchangesAreRefusedBeforeAnythingIsSent) {
    Bytes out;
    // One byte over the longest block accepted; the write test above sends 16.
    const Bytes longBlock(17, 0x00);
    _deviceContext ctx{};
    ctx.mode = 2;
    uint8_t buffer[16];
    uint32_t length = sizeof buffer;
    // Three bytes in all, the length byte and a block of two, hence the 3 passed in the direct
    // calls below.
    const Bytes read = Command({0x3C, 0x01});
    struct Case {
        const char* what;
        uint32_t rc;
    };
    // The calls run while this array is being built, and the loop afterwards only compares their
    // results. In the third case the length byte promises 6 bytes but 2 follow.
    const Case cases[] = {
        {"block of 17", Send(1, Command(longBlock))},
        {"block of 0", Send(1, Bytes{0x00, 0x01})},
        {"shorter than its block", Send(1, Bytes{0x06, 0x00, 0x00})},
        {"read with data", Send(2, Command({0x3C, 0x01}, {0x00}), &out, 16)},
        {"read without output", MassStorage_SendCmd_Ex(disk, &ctx, read.data(), 3, nullptr, &length)},
        {"read without length", MassStorage_SendCmd_Ex(disk, &ctx, read.data(), 3, buffer, nullptr)},
        {"write without input", MassStorage_SendCmd_Ex(disk, &ctx, nullptr, 0, buffer, &length)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, DeviceIoRet::ARGUMENTBAD) << c.what;
    // An unknown mode is reported as unsupported, not as a bad argument. A missing context, which
    // leaves no mode to read, gets the same code.
    EXPECT_EQ(Send(3, Command({0x00})), DeviceIoRet::CALL_NOT_SUPPORTED);
    EXPECT_EQ(MassStorage_SendCmd_Ex(disk, nullptr, read.data(), 3, buffer, &length), DeviceIoRet::CALL_NOT_SUPPORTED);
    EXPECT_EQ(MassStorage_SendCmd_Ex(nullptr, &ctx, read.data(), 3, buffer, &length), DeviceIoRet::ARGUMENTBAD);
    // Proves that the refusals above came from the transport's own checks: no request reached the
    // disk.
    EXPECT_TRUE(testbed.Requests().empty());
    // Reset needs only the handle; the context, output and length may all be null.
    EXPECT_EQ(MassStorage_Reset_Ex(disk, nullptr, nullptr, nullptr), DeviceIoRet::OK);
}

TEST_F(ScsiExchange, ConnectOpensOnlyDiskNodes) {
    void* other = nullptr;
    EXPECT_EQ(MassStorage_Connect_Ex("/dev/sdz", nullptr, &other), DeviceIoRet::CONNECT_FAIL);
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char file[] = "/tmp/m7081-not-a-disk-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    // Only the file's path is needed from here on. It exists and can be opened, so the refusal
    // must come from its not being a disk node.
    close(fd);
    EXPECT_EQ(MassStorage_Connect_Ex(file, nullptr, &other), DeviceIoRet::CONNECT_FAIL);
    std::remove(file);
    EXPECT_EQ(MassStorage_Connect_Ex("", nullptr, &other), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(MassStorage_Connect_Ex(nullptr, nullptr, &other), DeviceIoRet::ARGUMENTBAD);
    EXPECT_EQ(MassStorage_Connect_Ex("/dev/sdb", nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
    // None of the failed attempts may leave a handle behind, or the caller could try to use or
    // close it.
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(MassStorage_DisConnect_Ex(nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
}

// The same disk through the general interface: the record's type selects the catalogue row, and
// the handle then leads each later call to that row's transport.
TEST_F(ScsiExchange, TheCatalogueConnectsAndDispatches) {
    DeviceIoEnumRecord record{};
    // One of the six types under which a "Generic" disk is listed, so type and path agree as they
    // would in a record from the enumeration.
    record.devType = 23;
    std::snprintf(record.path, sizeof record.path, "/dev/sdb");
    DeviceIoHandle* handle = nullptr;
    // This is a second connection to the node, beside the one the fixture holds open.
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
    _deviceContext ctx{};
    ctx.mode = 1;
    const Bytes in = Command({0xFC, 0x21});
    uint32_t length = 0;
    // A write returns no data, so a null output with length 0 is accepted.
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &ctx, in.data(), static_cast<uint32_t>(in.size()), nullptr, &length),
              DeviceIoRet::OK);
    // Exactly one request for the whole test also means that neither connecting here nor in SetUp
    // sent anything to the disk.
    EXPECT_EQ(testbed.Requests().size(), 1u);
    EXPECT_EQ(DeviceIo_Reset_Ex(handle, &ctx, nullptr, &length), DeviceIoRet::OK);
    // Closes only the catalogue's handle; TearDown still closes the fixture's own.
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, &ctx), DeviceIoRet::OK);
}

}  // namespace
