// The lock page and the partition table of the fingerprint, QOLN and Dulk
// disks through the library: each disk connected with COSAPI_Connect over an
// emulated SCSI disk node (or the USB bulk-only interface for COS type
// 177), its disk family taken from the connected device's bundle, and the
// simulated whole disk keeping the pages under its channel key.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "APIs/DiskAPI/disks/DiskAPI_DulkDisk.h"
#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/WholeDisk.h"
#include "sim/scsi/ScsiTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::array<Bytes, 2> AuthKeys() { return {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}; }

// Byte 6 selects the lock page to look at. Which selector a call uses depends on the disk family
// and the partition, so the expected command lists below pin it down.
Bytes LockRead(uint8_t selector) { return {0x3C, 0x04, 0x05, 0, 0, 0, selector, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00}; }
// The command block is the same for locking and unlocking. The action is in the page sent with it,
// which is why the tests check lockWrites() beside the raw commands.
const Bytes kLockWrite = {0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};

// Byte 1 carries the action: 0x02 locks and 0x01 unlocks. 0x00 is what unlocking partition 1
// writes on the disks that have two partitions to unlock.
Bytes FingerprintLockPage(uint8_t action) {
    Bytes page(512, 0);
    page[0] = 0xFE;
    page[1] = action;
    page[508] = 0xF6;
    page[509] = 0x28;
    page[510] = 0x55;
    page[511] = 0xAA;
    return page;
}

// The same two leading bytes as the fingerprint page, but the last four bytes stay zero.
Bytes DulkLockPage(uint8_t action) {
    Bytes page(512, 0);
    page[0] = 0xFE;
    page[1] = action;
    return page;
}

// A fingerprint partition page of n records: word0 i, type 1, value0
// 0x1000 * i, value1 0x800.
Bytes FingerprintPartitions(uint8_t n) {
    Bytes page(512, 0);
    page[7] = n;
    // The bound stops at the page's end while the count byte keeps n: 8 + 24 * 21 = 512, so n = 22
    // gives a page that names 22 records and holds 21.
    for (size_t i = 0; i < n && 8 + 24 * (i + 1) <= 512; ++i) {
        uint8_t* r = page.data() + 8 + 24 * i;
        r[0] = static_cast<uint8_t>(i);
        r[4] = 1;
        // The values are stored low byte first, so 0x10 * i in the second byte of value0 means
        // 0x1000 * i, and 0x08 in the second byte of value1 means 0x800. From i = 16 on the cast
        // wraps, so value0 follows the formula for lower indexes only.
        r[9] = static_cast<uint8_t>(0x10 * i);
        r[17] = 0x08;
    }
    return page;
}

// Each test connects one disk by COS type, takes a mark, calls the DiskAPI and compares the raw
// commands sent since then with the expected ones. The disk is declared before the testbed that
// holds its pointer, so it is destroyed after it.
class LockPageDisk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    // ctx is still null when connecting failed. The disconnect runs before the members are
    // destroyed, while the disk can still answer.
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }
    // The disk on a SCSI node listed for cosType, keyed with keyFile.
    void Connect(_COSAPI_COSTYPE cosType, const char* keyFile = "disk-channel-safedisk.key",
                 const char* vendor = "Generic ") {
        // The key file has to suit the disk family: the Dulk tests pass their own channel key and
        // vendor.
        disk.reset(new disksim::WholeDisk(disksim::LoadKey(keyFile), AuthKeys()));
        scsisim::ScsiDeviceDescription desc;
        desc.vendor = vendor;
        // The name must match the /dev/sde path used below. Minor 64 fits it under Linux
        // numbering, where each sd disk takes 16 minors and sde is the fifth.
        desc.blockName = "sde";
        desc.blockMinor = 64;
        testbed.AddDevice(desc, disk.get());
        ASSERT_EQ(disktest::ConnectListed("/dev/sde", cosType, &settings, &ctx), OK);
        ASSERT_NE(ctx, nullptr);
        // Disk() dereferences this pointer unchecked, so it is verified once here.
        ASSERT_NE(ctx->instance->diskAPI(), nullptr);
    }
    DiskAPI& Disk() { return *ctx->instance->diskAPI(); }
    // Raw command blocks since the mark.
    std::vector<Bytes> Since(size_t mark) const {
        // The history is copied once, so that begin and end belong to the same vector.
        const auto raw = disk->rawCommands();
        return std::vector<Bytes>(raw.begin() + static_cast<std::ptrdiff_t>(mark), raw.end());
    }
    size_t Mark() const { return disk->rawCommands().size(); }

    std::unique_ptr<disksim::WholeDisk> disk;
    scsisim::ScsiTestbed testbed;
    _cosDeviceContext settings = disktest::TimeoutsPastAHold();
    _COSAPIContext* ctx = nullptr;
};

TEST_F(LockPageDisk, FingerprintDiskLocksAndUnlocksUnderTheChannelKey) {
    Connect(22);
    size_t mark = Mark();
    // The disk starts out locked, so locking finds the marker on its first read and writes
    // nothing. The 9 is not refused as a bad argument.
    EXPECT_EQ(Disk().lockDisk(ctx->handle, &settings, 9), DISK_ALREADY_LOCKED);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(1)}));
    EXPECT_TRUE(disk->lockWrites().empty());

    // Starts at a value that is neither answer, so the 1 below proves that the call wrote it.
    uint8_t locked = 7;
    ASSERT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, &locked), OK);
    EXPECT_EQ(locked, 1);

    mark = Mark();
    ASSERT_EQ(Disk().unlockDisk(ctx->handle, &settings, 1), OK);
    // Locking looks at page 1 and unlocking partition 1 looks at page 2. Each reads first and
    // writes only if the page does not already carry the marker it wants.
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(2), kLockWrite}));
    EXPECT_EQ(disk->lockWrites(), (std::vector<Bytes>{FingerprintLockPage(0x01)}));
    ASSERT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, &locked), OK);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(Disk().unlockDisk(ctx->handle, &settings, 1), DISK_ALREADY_UNLOCKED);
    // The repeated unlock was settled by the read alone, so the count of lock writes stays at one.
    EXPECT_EQ(disk->lockWrites().size(), 1u);

    mark = Mark();
    ASSERT_EQ(Disk().lockDisk(ctx->handle, &settings, 0), OK);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(1), kLockWrite}));
    EXPECT_EQ(disk->lockWrites().back(), FingerprintLockPage(0x02));
    ASSERT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, &locked), OK);
    EXPECT_EQ(locked, 1);

    // A page with neither marker counts as not locked and not open.
    disk->setLockPage(1, {0x12, 0x34});
    disk->setLockPage(2, {0x12, 0x34});
    ASSERT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, &locked), OK);
    // Status reports locked for a page without the open marker, while lockDisk, which wants the
    // locked marker, still writes. Damaged pages thus read as locked and can still be set either
    // way.
    EXPECT_EQ(locked, 1);
    ASSERT_EQ(Disk().lockDisk(ctx->handle, &settings, 0), OK);
    // Set again after the lock, so that the unlock too meets a page with neither marker.
    disk->setLockPage(2, {0x12, 0x34});
    ASSERT_EQ(Disk().unlockDisk(ctx->handle, &settings, 1), OK);
}

TEST_F(LockPageDisk, FingerprintDiskRefusalsSendNothing) {
    Connect(29);
    const size_t mark = Mark();
    uint8_t locked = 0;
    // This disk has a single partition to unlock, so both 0 and 2 are out of range.
    EXPECT_EQ(Disk().unlockDisk(ctx->handle, &settings, 2), ARGUMENTBAD);
    EXPECT_EQ(Disk().unlockDisk(ctx->handle, &settings, 0), ARGUMENTBAD);
    EXPECT_EQ(Disk().getLockStatus(ctx->handle, &settings, 2, &locked), ARGUMENTBAD);
    EXPECT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, nullptr), ARGUMENTBAD);
    EXPECT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, nullptr, nullptr), ARGUMENTBAD);
    uint64_t size = 0;
    // The sector size is a fixed answer: the call succeeds, yet the mark compared at the end has
    // not moved.
    EXPECT_EQ(Disk().getSectorSize(ctx->handle, &settings, &size), OK);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(Disk().getSectorSize(ctx->handle, &settings, nullptr), ARGUMENTBAD);
    uint8_t block[512];
    EXPECT_EQ(Disk().readBlockData(ctx->handle, &settings, 0, block, 1), NOT_SUPPORTED);
    EXPECT_EQ(Disk().writeBlockData(ctx->handle, &settings, 0, block, 1), NOT_SUPPORTED);
    EXPECT_EQ(Mark(), mark);
}

TEST_F(LockPageDisk, Type3UnlocksTwoPartitions) {
    Connect(30);
    size_t mark = Mark();
    ASSERT_EQ(Disk().unlockDisk(ctx->handle, &settings, 2), OK);
    // The selector is the partition number plus one: partition 2 reads page 3 and partition 1
    // reads page 2. The action differs as well, 0x01 for partition 2 and 0x00 for partition 1.
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(3), kLockWrite}));
    EXPECT_EQ(disk->lockWrites().back(), FingerprintLockPage(0x01));
    // Relocks the simulated disk directly, without a library command, so the second unlock does
    // not start from the state the first one left.
    disk->setLocked(true);
    mark = Mark();
    ASSERT_EQ(Disk().unlockDisk(ctx->handle, &settings, 1), OK);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(2), kLockWrite}));
    EXPECT_EQ(disk->lockWrites().back(), FingerprintLockPage(0x00));
    EXPECT_EQ(Disk().unlockDisk(ctx->handle, &settings, 3), ARGUMENTBAD);
}

TEST_F(LockPageDisk, QolnLockReadsBothPages) {
    Connect(17);
    // Page 1 locked, page 2 open: one write after the second read.
    disk->setLockPage(2, {0x55, 0xAA});
    size_t mark = Mark();
    ASSERT_EQ(Disk().lockDisk(ctx->handle, &settings, 0), OK);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(1), LockRead(2), kLockWrite}));
    EXPECT_EQ(disk->lockWrites(), (std::vector<Bytes>{FingerprintLockPage(0x02)}));
    // Both locked: two reads, nothing written.
    mark = Mark();
    EXPECT_EQ(Disk().lockDisk(ctx->handle, &settings, 0), DISK_ALREADY_LOCKED);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(1), LockRead(2)}));

    mark = Mark();
    ASSERT_EQ(Disk().unlockDisk(ctx->handle, &settings, 2), OK);
    // The selector equals the partition number on this family, with no offset of one as on COS
    // type 30.
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(2), kLockWrite}));
    EXPECT_EQ(disk->lockWrites().back(), FingerprintLockPage(0x01));
    disk->setLocked(true);
    mark = Mark();
    ASSERT_EQ(Disk().unlockDisk(ctx->handle, &settings, 1), OK);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(1), kLockWrite}));
    EXPECT_EQ(disk->lockWrites().back(), FingerprintLockPage(0x00));

    // Action 00 opened page 1 only.
    uint8_t locked = 9;
    // Follows the unlock of partition 1, so the two partitions differ and reading the wrong page
    // would give the wrong answer.
    mark = Mark();
    ASSERT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, &locked), OK);
    EXPECT_EQ(locked, 0);
    ASSERT_EQ(Disk().getLockStatus(ctx->handle, &settings, 2, &locked), OK);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(1), LockRead(2)}));
    EXPECT_EQ(Disk().getLockStatus(ctx->handle, &settings, 3, &locked), ARGUMENTBAD);
    EXPECT_EQ(Disk().unlockDisk(ctx->handle, &settings, 0), ARGUMENTBAD);
}

TEST_F(LockPageDisk, DulkDiskLockPageHasNoTrailer) {
    Connect(13, "disk-channel-dulk.key", "Dulk    ");
    size_t mark = Mark();
    // The partition number is not checked on this family: 77 unlocks, and 0 gets the
    // already-unlocked answer instead of ARGUMENTBAD. Locking and unlocking share one page,
    // selector 1.
    ASSERT_EQ(Disk().unlockDisk(ctx->handle, &settings, 77), OK);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{LockRead(1), kLockWrite}));
    EXPECT_EQ(disk->lockWrites().back(), DulkLockPage(0x01));
    EXPECT_EQ(Disk().unlockDisk(ctx->handle, &settings, 0), DISK_ALREADY_UNLOCKED);
    ASSERT_EQ(Disk().lockDisk(ctx->handle, &settings, 0), OK);
    EXPECT_EQ(disk->lockWrites().back(), DulkLockPage(0x02));
    EXPECT_EQ(Disk().lockDisk(ctx->handle, &settings, 0), DISK_ALREADY_LOCKED);
    uint8_t locked = 0;
    uint64_t size = 0;
    mark = Mark();
    // These three calls are refused before the disk is asked, as the unchanged mark shows.
    EXPECT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, &locked), NOT_SUPPORTED);
    EXPECT_EQ(Disk().getSectorSize(ctx->handle, &settings, &size), NOT_SUPPORTED);
    EXPECT_EQ(Disk().setPartitionInfo(ctx->handle, &settings, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(Mark(), mark);
}

TEST_F(LockPageDisk, FingerprintPartitionTable) {
    Connect(22);
    disk->setPartitionPage(FingerprintPartitions(3));
    // Unlike the lock page reads and the Dulk partition read, this command leaves bytes 8 and 14
    // at zero.
    const Bytes read = {0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint64_t count = 0;
    size_t mark = Mark();
    // A null array asks for the number of records; one read of the page answers it.
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, nullptr, &count), OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{read}));

    std::vector<_COSAPI_LunInfo> luns(3);
    // The count is the array's capacity on the way in and the number of records on the way out.
    // Two places for three records fail but set the count to 3, which then serves as the capacity
    // of the next call.
    count = 2;
    EXPECT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), OK);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(luns[i].mask, 0x1Fu);
        EXPECT_EQ(luns[i].word0, i);
        EXPECT_EQ(luns[i].type, 1u);
        EXPECT_EQ(luns[i].value0, 0x1000u * i);
        EXPECT_EQ(luns[i].value1, 0x800u);
        EXPECT_EQ(luns[i].sectorSize, 512u);
    }

    disk->setPartitionPage(FingerprintPartitions(0));
    // An empty table is a success, and the stale 5 must be replaced by 0.
    count = 5;
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), OK);
    EXPECT_EQ(count, 0u);

    // 21 records fill the page; a count of 22 names a record never read.
    disk->setPartitionPage(FingerprintPartitions(21));
    luns.resize(30);
    count = luns.size();
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), OK);
    EXPECT_EQ(count, 21u);
    EXPECT_EQ(luns[20].word0, 20u);
    disk->setPartitionPage(FingerprintPartitions(22));
    count = luns.size();
    // Record 22 would end at 8 + 24 * 22 = 536, past the 512 bytes of the page, so the whole table
    // is refused and the caller's count stays as it was.
    EXPECT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, luns.size());

    // COS type 22 can read its table but not write it; type 29 in the next test does both.
    EXPECT_EQ(Disk().setPartitionInfo(ctx->handle, &settings, luns.data(), 1), NOT_SUPPORTED);
}

TEST_F(LockPageDisk, Type2WritesThePartitionTable) {
    Connect(29);
    // 21 records can be read but not written: they would reach byte 512 and run over the trailer
    // at 508, whereas 20 end at 488. These entries have mask 0 and sector size 0, which does not
    // keep them from being written.
    std::vector<_COSAPI_LunInfo> luns(21, _COSAPI_LunInfo{0, 4, 2, 0x100, 0x2000, 0});
    luns[0] = _COSAPI_LunInfo{0x1F, 1, 2, 0x1000, 0x10000, 512};
    const size_t mark = Mark();
    EXPECT_EQ(Disk().setPartitionInfo(ctx->handle, &settings, luns.data(), 21), IN_DATA_INVALID);
    EXPECT_EQ(Disk().setPartitionInfo(ctx->handle, &settings, luns.data(), 0), ARGUMENTBAD);
    EXPECT_EQ(Disk().setPartitionInfo(ctx->handle, &settings, nullptr, 2), ARGUMENTBAD);
    EXPECT_EQ(Mark(), mark);

    ASSERT_EQ(Disk().setPartitionInfo(ctx->handle, &settings, luns.data(), 2), OK);
    // The table is replaced with a single write and no read first, so records left out of the call
    // are not kept.
    EXPECT_EQ(Since(mark), (std::vector<Bytes>{{0x3B, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    const Bytes page = disk->partitionWrites().at(0);
    // Byte 7 holds the count 2, and the first record follows at byte 8 with its values low byte
    // first: 0x1000 as 00 10 and 0x10000 as 00 00 01.
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 32),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 2, 0x01, 0, 0, 0, 0x02, 0, 0, 0,
                     0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0}));

    std::vector<_COSAPI_LunInfo> back(2);
    uint64_t count = back.size();
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, back.data(), &count), OK);
    ASSERT_EQ(count, 2u);
    // The entry with mask 0 came back with its values, so the round trip does not depend on the
    // mask given.
    EXPECT_EQ(back[1].word0, 4u);
    EXPECT_EQ(back[1].value1, 0x2000u);
    ASSERT_EQ(Disk().setPartitionInfo(ctx->handle, &settings, luns.data(), 20), OK);
}

TEST_F(LockPageDisk, DulkPartitionsBeyondFourAreRead) {
    Connect(14, "disk-channel-dulk.key", "Dulk    ");
    // The cast is unchecked and holds because COS type 14 connects as a Dulk disk; the call used
    // below is reached through that class.
    auto& dulk = static_cast<DiskAPI_DulkDisk&>(Disk());
    auto page = [](uint8_t n) {
        Bytes p(512, 0);
        p[7] = n;
        // Dulk records are 28 bytes, so 18 of them end exactly at 512. A larger n is still stored
        // in the count byte without records behind it.
        for (size_t i = 0; i < n && 8 + 28 * (i + 1) <= 512; ++i) {
            uint8_t* r = p.data() + 8 + 28 * i;
            // Words are stored high byte first, so the low bytes are at 3, 7 and 11. Sixteen extra
            // bytes start at 12.
            r[3] = static_cast<uint8_t>(0x80 + i);
            r[7] = 0x40;
            r[11] = (i % 2 == 0) ? 0x12 : 0x03;
            r[12] = static_cast<uint8_t>(0xE0 + i);
        }
        return p;
    };
    disk->setPartitionPage(page(5));
    uint64_t count = 1;
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, nullptr, &count), OK);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(disk->rawCommands().back(), (Bytes{0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00}));

    std::vector<_COSAPI_LunInfo> luns(5);
    count = 4;
    EXPECT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), OK);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(luns[i].mask, 0x1Eu);
        EXPECT_EQ(luns[i].value0, 0x80u + i);
        EXPECT_EQ(luns[i].value1, 0x40u);
        // The type is narrowed on the way out: 0x12 on even records becomes 2, and 0x03 on odd
        // ones becomes 0.
        EXPECT_EQ(luns[i].type, i % 2 == 0 ? 2u : 0u);
        EXPECT_EQ(luns[i].sectorSize, 512u);
    }

    _DulkUSBDevLunInfoAll all{};
    // The fixed structure takes four records. Five are refused, but the count still reports how
    // many the disk has.
    EXPECT_EQ(dulk.getAllPartitionInfo(ctx->handle, &settings, &all), BUFFER_TOO_SMALL);
    EXPECT_EQ(all.count, 5u);
    EXPECT_EQ(dulk.getAllPartitionInfo(ctx->handle, &settings, nullptr), ARGUMENTBAD);
    disk->setPartitionPage(page(4));
    ASSERT_EQ(dulk.getAllPartitionInfo(ctx->handle, &settings, &all), OK);
    EXPECT_EQ(all.count, 4u);
    // This call hands over the disk's own type word and extra bytes, where getPartitionInfo would
    // give type 0 for the same record.
    EXPECT_EQ(all.luns[3].type, 0x03u);
    EXPECT_EQ(all.luns[3].extra[0], 0xE3);

    // 18 records fill the page; 19 run past it.
    disk->setPartitionPage(page(18));
    luns.resize(18);
    count = luns.size();
    ASSERT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, luns.data(), &count), OK);
    EXPECT_EQ(luns[17].value0, 0x80u + 17);
    disk->setPartitionPage(page(19));
    // 19 records would end at 8 + 28 * 19 = 540. The check applies to a plain count query too, and
    // the count is left alone.
    count = 0;
    EXPECT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, nullptr, &count), RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 0u);
}

TEST_F(LockPageDisk, ShortPagesAreRefused) {
    Connect(22);
    uint8_t locked = 5;
    // An empty answer must not be judged as a page with neither marker, which would read as
    // locked; the call fails and leaves the caller's value at 5.
    disk->shortenNextRead(0);
    EXPECT_EQ(Disk().getLockStatus(ctx->handle, &settings, 1, &locked), RECEIVE_DATA_INVALID);
    EXPECT_EQ(locked, 5);
    // One record named, sixteen bytes received.
    disk->setPartitionPage(FingerprintPartitions(1));
    // One record needs 8 + 24 = 32 bytes. The count byte did arrive within the 16, but it is not
    // passed on without its record.
    disk->shortenNextRead(16);
    uint64_t count = 0;
    EXPECT_EQ(Disk().getPartitionInfo(ctx->handle, &settings, nullptr, &count), RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 0u);
}

// COS type 177 keeps its pages in plain; it is listed on USB.
TEST(LockPagePlain, Dadev177) {
    // No channel key is given, so the pages travel unencrypted. The disk is declared before the
    // rig that uses it and so outlives it.
    disksim::WholeDisk disk(std::nullopt, AuthKeys());
    disktest::DiskRig rig(disk, 0x7e4b, 0x0d13, 177);
    ASSERT_EQ(rig.TryConnect(), OK);
    DiskAPI& api = *rig.ctx->instance->diskAPI();
    ASSERT_EQ(api.unlockDisk(rig.ctx->handle, &rig.settings, 1), OK);
    // The page has the fingerprint layout, trailer included; what differs from the other
    // fingerprint disks is the missing channel key.
    EXPECT_EQ(disk.lockWrites().back(), FingerprintLockPage(0x01));
    uint8_t locked = 1;
    ASSERT_EQ(api.getLockStatus(rig.ctx->handle, &rig.settings, 1, &locked), OK);
    EXPECT_EQ(locked, 0);
    disk.setPartitionPage(FingerprintPartitions(2));
    uint64_t count = 0;
    ASSERT_EQ(api.getPartitionInfo(rig.ctx->handle, &rig.settings, nullptr, &count), OK);
    EXPECT_EQ(count, 2u);
}

}  // namespace
