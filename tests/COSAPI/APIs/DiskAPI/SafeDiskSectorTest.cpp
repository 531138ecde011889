// Sectors of the Safe and Safe2 disks through the library: each disk
// connected with COSAPI_Connect on the emulated USB bulk-only interface,
// its disk family taken from the connected device's bundle, and the
// simulated whole disk serving the sectors of the partitions its partition
// page names, refusing those of a locked partition and those outside.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "APIs/DiskAPI/disks/DiskAPI_Safe2Disk.h"
#include "APIs/DiskAPI/disks/DiskAPI_SafeDisk.h"
#include "COSAPI/APIs/BaseAPIEx/disks/DiskRig.h"
#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/WholeDisk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The Safe disk keeps the caller's sector 0 at this sector of the whole disk. The worked command
// blocks at the end expect it to be 0x80000.
constexpr uint64_t kSafeOffset = DiskAPI_SafeDisk::kBlockOffset;

// A partition page of (first sector, count) records, type 1.
Bytes PartitionPage(const std::vector<std::pair<uint64_t, uint64_t>>& partitions) {
    // Byte 7 holds the record count and the records of 24 bytes start at byte 8, so 21 records
    // fill the 512 bytes exactly and are the most a caller may pass. Within a record the type is
    // at byte 4, the first sector at 8 and the count at 16, both eight bytes with the low byte
    // first.
    Bytes page(512, 0);
    page[7] = static_cast<uint8_t>(partitions.size());
    for (size_t i = 0; i < partitions.size(); ++i) {
        uint8_t* r = page.data() + 8 + 24 * i;
        r[4] = 1;
        for (int b = 0; b < 8; ++b) {
            r[8 + b] = static_cast<uint8_t>(partitions[i].first >> (8 * b));
            r[16 + b] = static_cast<uint8_t>(partitions[i].second >> (8 * b));
        }
    }
    return page;
}

// The bytes step by 7 modulo 256 and so repeat after 256 bytes. All sectors of one buffer are
// therefore alike, and the seed is what tells two buffers apart.
Bytes Pattern(size_t sectors, uint8_t seed) {
    Bytes data(sectors * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// Builds the 16-byte command block a sector transfer is expected to send. Byte 1 follows the
// opcode, address and count go low byte first into bytes 3 to 6 and 7 to 10, and the rest is zero.
// Address 300 is 0x12C and gives 2C 01 00 00.
Bytes Cdb(uint8_t op, uint32_t address, uint32_t count) {
    Bytes cdb = {op, static_cast<uint8_t>(op == 0x3C ? 0x02 : 0x05), 0x05};
    for (int i = 0; i < 4; ++i) cdb.push_back(static_cast<uint8_t>(address >> (8 * i)));
    for (int i = 0; i < 4; ++i) cdb.push_back(static_cast<uint8_t>(count >> (8 * i)));
    cdb.resize(16, 0);
    return cdb;
}

struct SafeMember {
    // Becomes the suffix of the test names, so it has to be unique and made of letters and digits.
    const char* name;
    uint16_t product;
    _COSAPI_COSTYPE cosType;
    uint64_t offset;  // the disk's sector of the caller's sector 0
};

class SafeSectors : public ::testing::TestWithParam<SafeMember> {
protected:
    // The page is set before connecting. In the caller's sectors, partition 0 covers 256 to 511,
    // partition 1 covers 512 to 575 and partition 2 covers 1024 to 1031, which leaves 576 to 1023
    // as the gap.
    void SetUp() override {
        const uint64_t base = GetParam().offset;
        // Partitions 0 and 1 side by side, 2 after a gap; 1 locked.
        disk.setPartitionPage(PartitionPage({{base + 256, 256}, {base + 512, 64}, {base + 1024, 8}}));
        disk.setPartitionLocked(1, true);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use Disk()
        // without checking for null.
        ASSERT_EQ(rig.TryConnect(), OK);
        ASSERT_NE(rig.ctx->instance->diskAPI(), nullptr);
    }
    DiskAPI& Disk() { return *rig.ctx->instance->diskAPI(); }
    uint32_t Read(uint64_t block, uint8_t* buffer, uint64_t count) {
        return Disk().readBlockData(rig.ctx->handle, &rig.settings, block, buffer, count);
    }
    uint32_t Write(uint64_t block, const uint8_t* data, uint64_t count) {
        return Disk().writeBlockData(rig.ctx->handle, &rig.settings, block, data, count);
    }
    // The number of commands the disk has received so far. Tests compare it before and after a
    // call to show that a refused call sent nothing.
    size_t Mark() const { return disk.rawCommands().size(); }

    disksim::WholeDisk disk{disksim::LoadKey("disk-channel-safedisk.key"),
                            {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}};
    // Built from disk, which therefore has to be declared before it.
    disktest::DiskRig rig{disk, 0x7e4b, GetParam().product, GetParam().cosType};
};

TEST_P(SafeSectors, WritesAndReadsInsideAPartition) {
    const uint64_t base = GetParam().offset;
    const Bytes data = Pattern(8, 3);
    ASSERT_EQ(Write(300, data.data(), 8), OK);
    // The command carries the sector of the whole disk, so the member's offset is already added to
    // the caller's 300.
    EXPECT_EQ(disk.rawCommands().back(), Cdb(0x3B, static_cast<uint32_t>(base + 300), 8));
    EXPECT_EQ(disk.sectors(base + 300, 8), data);
    Bytes back(8 * 512);
    ASSERT_EQ(Read(300, back.data(), 8), OK);
    EXPECT_EQ(disk.rawCommands().back(), Cdb(0x3C, static_cast<uint32_t>(base + 300), 8));
    EXPECT_EQ(back, data);
    // A read into no buffer is still a read.
    const size_t mark = Mark();
    ASSERT_EQ(Read(300, nullptr, 8), OK);
    // One more command shows that the null buffer did not turn the call into a local no-op.
    EXPECT_EQ(Mark(), mark + 1);
}

TEST_P(SafeSectors, AcrossPartitionBoundsAndLocks) {
    // Partition 0 ends at 511, locked partition 1 follows.
    const Bytes two = Pattern(2, 9);
    EXPECT_NE(Write(511, two.data(), 2), OK);
    // Sector 511 lies in the open partition, yet it is still zero: the range is refused as a
    // whole, with no partial write up to the locked sector.
    EXPECT_EQ(disk.sectors(GetParam().offset + 511, 1), Bytes(512, 0));
    Bytes back(2 * 512);
    EXPECT_NE(Read(512, back.data(), 2), OK);
    // Opened, the same range is served across the boundary.
    disk.setPartitionLocked(1, false);
    ASSERT_EQ(Write(511, two.data(), 2), OK);
    ASSERT_EQ(Read(511, back.data(), 2), OK);
    EXPECT_EQ(back, two);
    // A range running into the gap after partition 1, or lying in it.
    EXPECT_NE(Read(575, back.data(), 2), OK);
    EXPECT_NE(Read(600, back.data(), 1), OK);
    ASSERT_EQ(Read(1024, back.data(), 2), OK);
}

TEST_P(SafeSectors, TransferLimits) {
    std::vector<uint8_t> big(201 * 512, 0x5A);
    size_t mark = Mark();
    // A read may carry 200 sectors and a write 199. Sectors 256 to 456 would all fit in partition
    // 0, so the refusal comes from the transfer limit and not from the partition bounds, and it
    // comes before a command is sent.
    EXPECT_EQ(Read(256, big.data(), 201), BUFFER_TOO_SMALL);
    EXPECT_EQ(Write(256, big.data(), 200), BUFFER_TOO_SMALL);
    EXPECT_EQ(Mark(), mark);
    ASSERT_EQ(Write(256, big.data(), 199), OK);
    ASSERT_EQ(Read(256, big.data(), 200), OK);
    // The last sector of the 199 written: 256 + 199 - 1 = 454.
    EXPECT_EQ(disk.sectors(GetParam().offset + 454, 1), Bytes(512, 0x5A));

    // The command block alone, or data without sectors.
    mark = Mark();
    EXPECT_EQ(Write(256, nullptr, 0), OK);
    EXPECT_EQ(disk.rawCommands().back(), Cdb(0x3B, static_cast<uint32_t>(GetParam().offset + 256), 0));
    // Data and count have to agree: a buffer without sectors is refused just as sectors without a
    // buffer are. Of the three calls only the first, with neither, reaches the disk.
    EXPECT_EQ(Write(256, big.data(), 0), ARGUMENTBAD);
    EXPECT_EQ(Write(256, nullptr, 1), ARGUMENTBAD);
    EXPECT_EQ(Mark(), mark + 1);
}

TEST_P(SafeSectors, AddressesThatWouldWrapAreRefused) {
    // The highest caller sector whose disk sector still fits the 32-bit address field. With the
    // Safe offset of 0x80000 it is 0xFFF7FFFF, with Safe2 it is 0xFFFFFFFF.
    const uint64_t last = 0xFFFFFFFFull - GetParam().offset;
    uint8_t sector[2 * 512];
    const size_t mark = Mark();
    // The start is still addressable here but the second sector is not, so the end of the range
    // has to be checked too.
    EXPECT_EQ(Read(last, sector, 2), ARGUMENTBAD);
    EXPECT_EQ(Write(last + 1, sector, 1), ARGUMENTBAD);
    // Cut to 32 bits this address would become 0 and name a different sector, so it has to be
    // refused before it is narrowed.
    EXPECT_EQ(Read(uint64_t{1} << 32, sector, 1), ARGUMENTBAD);
    EXPECT_EQ(Mark(), mark);
    // The last sector itself is addressable (and outside every partition).
    EXPECT_NE(Read(last, sector, 1), OK);
    EXPECT_EQ(disk.rawCommands().back(), Cdb(0x3C, 0xFFFFFFFF, 1));
}

TEST_P(SafeSectors, PartitionTableUnderTheChannelKey) {
    uint64_t count = 0;
    // Without a buffer the call only reports the number of partitions. The count then goes into
    // the second call, next to a buffer of that many records.
    ASSERT_EQ(Disk().getPartitionInfo(rig.ctx->handle, &rig.settings, nullptr, &count), OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(disk.rawCommands().back(), (Bytes{0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<_COSAPI_LunInfo> luns(3);
    ASSERT_EQ(Disk().getPartitionInfo(rig.ctx->handle, &rig.settings, luns.data(), &count), OK);
    // The table gives sectors of the whole disk: the member's offset is not taken off, unlike in
    // the sector calls.
    EXPECT_EQ(luns[1].value0, GetParam().offset + 512);
    EXPECT_EQ(luns[1].value1, 64u);
    EXPECT_EQ(luns[1].mask, 0x1Fu);

    const size_t mark = Mark();
    uint64_t size = 0;
    uint8_t locked = 0;
    // These operations are refused without any command, as the unchanged mark below shows.
    EXPECT_EQ(Disk().getSectorSize(rig.ctx->handle, &rig.settings, &size), NOT_SUPPORTED);
    EXPECT_EQ(Disk().lockDisk(rig.ctx->handle, &rig.settings, 1), NOT_SUPPORTED);
    EXPECT_EQ(Disk().unlockDisk(rig.ctx->handle, &rig.settings, 1), NOT_SUPPORTED);
    EXPECT_EQ(Disk().getLockStatus(rig.ctx->handle, &rig.settings, 1, &locked), NOT_SUPPORTED);
    EXPECT_EQ(Disk().setPartitionInfo(rig.ctx->handle, &rig.settings, luns.data(), 1), NOT_SUPPORTED);
    EXPECT_EQ(Mark(), mark);
}

// Safe2 passes the caller's sectors on unchanged, while Safe shifts them by its offset. Running
// the same tests over both shows the shift applied in checks as well as in commands.
const SafeMember kSafeMembers[] = {
    {"Safe2", 0x0d11, 175, 0},
    {"Safe", 0x0d10, 19, kSafeOffset},
};

INSTANTIATE_TEST_SUITE_P(Members, SafeSectors, ::testing::ValuesIn(kSafeMembers),
                         [](const ::testing::TestParamInfo<SafeMember>& param) { return param.param.name; });

// The worked command blocks.
class SafeSectorExamples : public SafeSectors {};

TEST_P(SafeSectorExamples, CommandBlocks) {
    const bool safe = GetParam().offset != 0;
    // Replaces the page from SetUp after the connect, so that one open partition starts at the
    // caller's sector 0 and covers the sectors 0, 16 and 300 used below.
    disk.setPartitionPage(PartitionPage({{GetParam().offset, 4096}}));
    Bytes buffer(8 * 512);
    if (safe) {
        ASSERT_EQ(Read(0, buffer.data(), 1), OK);
        EXPECT_EQ(disk.rawCommands().back(),
                  (Bytes{0x3C, 0x02, 0x05, 0x00, 0x00, 0x08, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
        const Bytes data = Pattern(2, 4);
        ASSERT_EQ(Write(16, data.data(), 2), OK);
        EXPECT_EQ(disk.rawCommands().back(),
                  (Bytes{0x3B, 0x05, 0x05, 0x10, 0x00, 0x08, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
        // The caller's sector 16 behind the offset: 0x80000 + 0x10.
        EXPECT_EQ(disk.sectors(0x80010, 2), data);
    } else {
        ASSERT_EQ(Read(300, buffer.data(), 8), OK);
        EXPECT_EQ(disk.rawCommands().back(),
                  (Bytes{0x3C, 0x02, 0x05, 0x2C, 0x01, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Members, SafeSectorExamples, ::testing::ValuesIn(kSafeMembers),
                         [](const ::testing::TestParamInfo<SafeMember>& param) { return param.param.name; });

// A short answer, over the SCSI pass-through transport, which hands over
// exactly what the disk sent.
TEST(SafeSectorsShort, ShortReadsAreNoSectors) {
    disksim::WholeDisk disk{disksim::LoadKey("disk-channel-safedisk.key"),
                            {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}};
    disk.setPartitionPage(PartitionPage({{0, 64}}));
    ::DiskRig rig(&disk);
    BaseAPIEx_SafeDisk exchange;
    DiskAPI_Safe2Disk api(&exchange);
    const Bytes data = Pattern(2, 1);
    ASSERT_EQ(api.writeBlockData(rig.handle, nullptr, 4, data.data(), 2), OK);
    // Affects a single read: the disk sends 512 of the 1024 bytes asked for, and the repeated read
    // at the end is complete again.
    disk.shortenNextRead(512);
    Bytes back(2 * 512, 0xEE);
    EXPECT_EQ(api.readBlockData(rig.handle, nullptr, 4, back.data(), 2), RECEIVE_DATA_INVALID);
    // The sector that did arrive is already in the caller's buffer although the call fails, and
    // the rest keeps its 0xEE. Only the return code tells whether the buffer may be used.
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), Bytes(data.begin(), data.begin() + 512));
    EXPECT_EQ(back[512], 0xEE);
    ASSERT_EQ(api.readBlockData(rig.handle, nullptr, 4, back.data(), 2), OK);
    EXPECT_EQ(back, data);
}

// No exchange or no private block: nothing is sent.
TEST(SafeSectorsObject, WithoutExchange) {
    // With no exchange object the calls end in BASEAPI_INVALID, even though the handle and the
    // settings are null as well.
    DiskAPI_SafeDisk api(nullptr);
    uint8_t sector[512] = {};
    uint64_t count = 0;
    EXPECT_EQ(api.readBlockData(nullptr, nullptr, 0, sector, 1), BASEAPI_INVALID);
    EXPECT_EQ(api.writeBlockData(nullptr, nullptr, 0, sector, 1), BASEAPI_INVALID);
    EXPECT_EQ(api.getPartitionInfo(nullptr, nullptr, nullptr, &count), BASEAPI_INVALID);
}

}  // namespace
