// The CCore block disk through its disk family, over the block node to a
// disk image of a few hundred sectors: the sector size, reads and writes at
// block x 512, and the transfers refused before the disk is touched.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "APIs/DiskAPI/DiskAPI.h"
#include "COSAPI/LocalDevice.h"
#include "DeviceIo/BlockNode.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/SdBlockRecords.h"
#include "blockdisk/BlockDiskImage.h"

namespace {

using simblockdisk::BlockDiskImage;

// Drives a local block device through the disk family and compares the results with a disk image
// the test can read for itself. Each rig test gets a fresh image and device, and a failed connect
// in SetUp ends it before any transfer. Reads are checked against the image and its per-sector
// pattern, writes by reading the image directly. The transport tests go one layer lower: they call
// the node's connect, send and disconnect functions with hand-built records, once from a child
// process that lacks write permission.
constexpr _COSAPI_COSTYPE kCosType = 44;
constexpr uint64_t kSectors = 300;

class BlockDiskRig : public ::testing::Test {
protected:
    BlockDiskRig() : m_image(kSectors), m_device(kCosType, m_image.path()) {}
    void SetUp() override { ASSERT_EQ(m_device.connectResult(), OK); }
    DiskAPI& disk() { return *m_device.instance().diskAPI(); }
    void* handle() { return m_device.handle(); }

    // Declared before m_device because members are built in this order and destroyed in reverse:
    // the device needs the image's path when it is built, and is gone before the image is.
    BlockDiskImage m_image;
    LocalDevice m_device;
};

TEST_F(BlockDiskRig, SectorSizeComesFromTheTransport) {
    uint64_t size = 0;
    ASSERT_EQ(disk().getSectorSize(handle(), nullptr, &size), OK);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(disk().getSectorSize(handle(), nullptr, nullptr), ARGUMENTBAD);
}

TEST_F(BlockDiskRig, ReadsTheSectorsAsked) {
    // Prefilled so that a read which returns OK without filling all 1536 bytes leaves 0xEE behind
    // for the comparisons.
    std::vector<uint8_t> buffer(3 * 512, 0xEE);
    ASSERT_EQ(disk().readBlockData(handle(), nullptr, 7, buffer.data(), 3), OK);
    EXPECT_EQ(buffer, m_image.read(7, 3));
    std::vector<uint8_t> expected;
    // Builds sectors 7, 8 and 9 from the pattern as well, so the test does not rest on the image's
    // own read finding the right sectors.
    for (uint64_t s = 7; s < 10; ++s) {
        const auto p = BlockDiskImage::pattern(s);
        expected.insert(expected.end(), p.begin(), p.end());
    }
    EXPECT_EQ(buffer, expected);
    // The last sector of the disk.
    std::vector<uint8_t> last(512);
    ASSERT_EQ(disk().readBlockData(handle(), nullptr, kSectors - 1, last.data(), 1), OK);
    EXPECT_EQ(last, BlockDiskImage::pattern(kSectors - 1));
}

TEST_F(BlockDiskRig, WritesLandAtBlockTimes512AndNowhereElse) {
    std::vector<uint8_t> data(2 * 512);
    // Cut to one byte: i = 0 gives 1, i = 1 gives 14, i = 20 gives 261 - 256 = 5.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(disk().writeBlockData(handle(), nullptr, 16, data.data(), 2), OK);
    EXPECT_EQ(m_image.read(16, 2), data);
    // The write covers bytes 8192 to 9215, sectors 16 and 17. The sectors on either side must
    // still hold their pattern, which catches a wrong offset or an overlong write.
    EXPECT_EQ(m_image.read(15, 1), BlockDiskImage::pattern(15));
    EXPECT_EQ(m_image.read(18, 1), BlockDiskImage::pattern(18));
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(disk().readBlockData(handle(), nullptr, 16, back.data(), 2), OK);
    EXPECT_EQ(back, data);
}

TEST_F(BlockDiskRig, TransfersPastTheEndOrWithoutBuffersAreRefused) {
    std::vector<uint8_t> buffer(4 * 512, 0x11);
    // Each row gives the code expected from both the read and the write. UINT64_MAX / 512 + 1 is
    // 2^55, and 2^55 x 512 is 2^64, which wraps to 0 in 64 bits: a range check on the product
    // alone would take the block for sector 0, or the count for no bytes. The last row fixes the
    // boundary: a transfer of no sectors may start exactly at the end.
    const struct {
        const char* what;
        uint64_t block;
        uint8_t* buffer;
        uint64_t count;
        uint32_t rc;
    } cases[] = {
        {"last sector and one more", kSectors - 1, buffer.data(), 2, ARGUMENTBAD},
        {"first sector past the end", kSectors, buffer.data(), 1, ARGUMENTBAD},
        {"block whose offset wraps", UINT64_MAX / 512 + 1, buffer.data(), 1, ARGUMENTBAD},
        {"count whose bytes wrap", 0, buffer.data(), UINT64_MAX / 512 + 1, ARGUMENTBAD},
        {"no buffer", 0, nullptr, 1, ARGUMENTBAD},
        {"nothing at the end", kSectors, buffer.data(), 0, OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(disk().readBlockData(handle(), nullptr, c.block, c.buffer, c.count), c.rc) << c.what;
        EXPECT_EQ(disk().writeBlockData(handle(), nullptr, c.block, c.buffer, c.count), c.rc) << c.what;
    }
    // Nothing was written, and the image did not grow.
    EXPECT_EQ(m_image.bytes(), kSectors * 512);
    // The first row begins inside the disk, so a write done in part before the refusal would leave
    // 0x11 in this sector.
    EXPECT_EQ(m_image.read(kSectors - 1, 1), BlockDiskImage::pattern(kSectors - 1));
}

TEST_F(BlockDiskRig, TheOtherDiskOperationsAndDeviceInformation) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(m_device.ctx(), nullptr, 0, &info), OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(m_device.ctx(), nullptr, 0x10, &info), NOT_SUPPORTED);
    size_t outLength = 4;
    const uint8_t in[1] = {0};
    EXPECT_EQ(COSAPI_SendCommand(m_device.ctx(), nullptr, in, 1, nullptr, &outLength), NOT_SUPPORTED);
}

TEST(BlockNodeTransport, ConnectsOnlyToBlockNodesAndImages) {
    void* transport = nullptr;
    EXPECT_EQ(BlockNode_Connect_Ex("/tmp/m7081-no-such-disk", nullptr, &transport), DeviceIoRet::CONNECT_FAIL);
    // A directory exists and can be opened, but is neither a block node nor an image.
    EXPECT_EQ(BlockNode_Connect_Ex("/tmp", nullptr, &transport), DeviceIoRet::CONNECT_FAIL);
    // A failed connect leaves the caller's pointer as it was.
    EXPECT_EQ(transport, nullptr);
    BlockDiskImage image(4);
    ASSERT_EQ(BlockNode_Connect_Ex(image.path().c_str(), nullptr, &transport), DeviceIoRet::OK);
    // Without a context, or with an operation it does not know.
    EXPECT_EQ(BlockNode_SendCmd_Ex(transport, nullptr, nullptr, 0, nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
    _device_paramter_getsize_sd size{0};
    _deviceContext ctx{};
    // The parameter record is present, so the refusal is due to the operation number alone.
    ctx.operation = 9;
    ctx.operationParam = &size;
    EXPECT_EQ(BlockNode_SendCmd_Ex(transport, &ctx, nullptr, 0, nullptr, nullptr), DeviceIoRet::CALL_NOT_SUPPORTED);
    // A length that is not whole blocks.
    std::vector<uint8_t> buffer(600);
    // 600 is 512 + 88. It fits both the buffer and the four-sector image of 2048 bytes, so only
    // the broken block causes the refusal.
    _device_paramter_read_sd read{0, buffer.data(), 600};
    ctx.operation = kSdOpRead;
    ctx.operationParam = &read;
    EXPECT_EQ(BlockNode_SendCmd_Ex(transport, &ctx, nullptr, 0, nullptr, nullptr), DeviceIoRet::ARGUMENTBAD);
    uint32_t enumSize = 7;
    // Starts at 7 so that the 0 checked below must have been stored by the call.
    uint32_t count = 7;
    EXPECT_EQ(BlockNode_EnumDevice_Ex(nullptr, nullptr, &enumSize, &count), DeviceIoRet::OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(BlockNode_DisConnect_Ex(transport, nullptr), DeviceIoRet::OK);
}

// Runs check in a child process that may not write the image: as root (CI)
// the child drops to nobody, since root writes a file whatever its mode.
// The child's exit status is check's result.
int InChildThatCannotWrite(const std::function<int()>& check) {
    // The privileges are dropped in a child because setting the real, effective and saved ids
    // together cannot be undone, and the later tests need the parent as it was.
    const pid_t child = fork();
    if (child == 0) {
        // Groups and group id go first: once the user id is dropped, the process may no longer
        // change them.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0)) {
            // 100 lies outside the codes 0 to 5 that the check below returns. _exit skips the exit
            // handlers and stream flushing inherited from the parent, which would otherwise run
            // twice.
            _exit(100);
        }
        _exit(check());
    }
    int status = 0;
    // -1 stands for a failed fork or wait and for a child killed by a signal; an exit status is 0
    // to 255, so the two cannot be confused.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(BlockNodeTransport, AnImageItMayNotWriteIsReadAndRefusesWrites) {
    BlockDiskImage image(8);
    image.makeReadOnly();
    const std::string path = image.path();
    // A failed assertion in the child would not reach the parent's test result, so each step
    // returns its own number and the parent's check shows which one failed.
    const int result = InChildThatCannotWrite([&] {
        void* transport = nullptr;
        if (BlockNode_Connect_Ex(path.c_str(), nullptr, &transport) != DeviceIoRet::OK) return 1;
        std::vector<uint8_t> buffer(2 * 512);
        _device_paramter_read_sd read{3, buffer.data(), buffer.size()};
        _deviceContext ctx{};
        ctx.operation = kSdOpRead;
        ctx.operationParam = &read;
        if (BlockNode_SendCmd_Ex(transport, &ctx, nullptr, 0, nullptr, nullptr) != DeviceIoRet::OK) return 2;
        if (std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512) != BlockDiskImage::pattern(3)) return 3;
        std::fill(buffer.begin(), buffer.end(), 0x5A);
        _device_paramter_write_sd write{3, buffer.data(), 512};
        ctx.operation = kSdOpWrite;
        ctx.operationParam = &write;
        // Connecting succeeded without write permission; the lack of it is reported here, by the
        // write itself.
        if (BlockNode_SendCmd_Ex(transport, &ctx, nullptr, 0, nullptr, nullptr) != DeviceIoRet::PERMISSION_INVALID)
            return 4;
        return BlockNode_DisConnect_Ex(transport, nullptr) == DeviceIoRet::OK ? 0 : 5;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(image.read(3, 1), BlockDiskImage::pattern(3));
}

}  // namespace
