// A write that fails half-way (a full disk, a file-size limit) must leave the
// stored records as they were and report the failure.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "devices/deviceConfig.h"
#include "devices/fingerStorage.h"
#include "privateMounts.h"
#include "recordBytes.h"
#include "tempFolder.h"

namespace {

// Copies a full _zq_store_data, so bytes must hold at least that many.
_zq_store_data imageOf(const std::string& bytes) {
    _zq_store_data image;
    std::memcpy(&image, bytes.data(), sizeof(image));
    return image;
}

// Files may grow to `bytes` at most while it lives; a longer write fails
// with EFBIG instead of stopping the process.
class fileSizeLimit {
public:
    explicit fileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit is lowered, since the default action of SIGXFSZ ends the
        // process.
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. A process without privileges could not raise the hard
        // limit again, and the destructor has to restore it.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse, so the signal is still ignored for as long as the low limit
    // holds.
    ~fileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

class fingerStorageFailures : public ::testing::Test {
protected:
    // Each user id has a folder of its own below the storage, with the records in files named by
    // number.
    std::string folder(const std::string& id) const { return m_dir / "storage" + "/" + id; }

    tempFolder m_dir;
};

TEST_F(fingerStorageFailures, FailedWritesKeepTheRecords) {
    fingerStorage storage(m_dir / "storage");
    const std::string first = indexRecordBytes(kSerialA, "thumb", 1);
    _zq_store_data firstImage = imageOf(first);
    ASSERT_EQ(storage.storeFinger("alice", &firstImage), OK);

    _zq_store_data second = imageOf(indexRecordBytes(kSerialA, "index", 2));
    {
        // The limit holds only to the end of this block, so the calls after it can write again.
        fileSizeLimit limit(1000);
        EXPECT_EQ(storage.storeFinger("alice", &second), DEV_STORAGE_ERROR);
        EXPECT_EQ(storage.renameFinger("alice", "thumb", "left thumb"), DEV_STORAGE_ERROR);
        // Writes straight over the existing file 0, which must not be emptied or cut when the new
        // content does not fit.
        EXPECT_EQ(fingerStorage::write_file((folder("alice") + "/0").c_str(), &second), DEV_STORAGE_ERROR);
    }
    EXPECT_EQ(folderNames(folder("alice")), std::vector<std::string>{"0"}) << "no new file, no temporary left";
    // Equal bytes also prove that the failed rename left the old finger name in place.
    EXPECT_EQ(readBytes(folder("alice") + "/0"), first);

    // With room again the same calls succeed.
    ASSERT_EQ(storage.renameFinger("alice", "thumb", "left thumb"), OK);
    ASSERT_EQ(storage.storeFinger("alice", &second), OK);
    EXPECT_EQ(folderNames(folder("alice")), (std::vector<std::string>{"0", "1"}));
}

TEST_F(fingerStorageFailures, FullDiskKeepsTheRecords) {
    std::string mountPoint = m_dir / "disk";
    std::filesystem::create_directories(mountPoint);
    // Room for two records and a little more.
    if (!mountTmpfs(mountPoint, 80 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared before the storage and therefore destroyed after it, yet before the fixture's
    // m_dir. MNT_DETACH takes the mount away even if something still uses it.
    struct unmount {
        std::string path;
        ~unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmountLater{mountPoint};

    fingerStorage storage(mountPoint + "/storage");
    const std::string first = indexRecordBytes(kSerialA, "thumb", 1);
    _zq_store_data firstImage = imageOf(first);
    ASSERT_EQ(storage.storeFinger("bob", &firstImage), OK);

    // Fill the rest of the disk.
    {
        // Writes blocks of 4096 bytes until the stream fails, then closes the file at the end of
        // the block, so the disk is already full when the second record is stored.
        std::ofstream filler(mountPoint + "/filler", std::ios::binary);
        std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    _zq_store_data second = imageOf(indexRecordBytes(kSerialA, "index", 2));
    EXPECT_EQ(storage.storeFinger("bob", &second), DEV_STORAGE_ERROR);
    EXPECT_EQ(storage.renameFinger("bob", "thumb", "left thumb"), DEV_STORAGE_ERROR);
    EXPECT_EQ(folderNames(mountPoint + "/storage/bob"), std::vector<std::string>{"0"});
    EXPECT_EQ(readBytes(mountPoint + "/storage/bob/0"), first);

    deviceConfig config(mountPoint + "/devconf");
    // 100000 bytes exceed the 81920 of the whole disk, so this write could not fit even without
    // the filler, and no part of the file may stay behind.
    EXPECT_EQ(config.writeFile(std::string(100000, ' ').c_str()), DEV_STORAGE_ERROR);
    EXPECT_FALSE(std::filesystem::exists(mountPoint + "/devconf"));

    std::filesystem::remove(mountPoint + "/filler");
    ASSERT_EQ(storage.renameFinger("bob", "thumb", "left thumb"), OK);
}

// A record file that cannot be removed (here a mount point, which answers
// EBUSY) does not stop the deletion of the other equal files.
TEST_F(fingerStorageFailures, FailedRemovalIsReportedAfterEveryOtherDeletion) {
    // The bind mount below is made in a private namespace, so the rest of the system does not see
    // it.
    if (!enterPrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
    fingerStorage storage(m_dir / "storage");
    const std::string left = indexRecordBytes(kSerialA, "left", 1);
    const std::string right = indexRecordBytes(kSerialA, "right", 2);
    std::filesystem::create_directories(folder("carol"));
    // Three files with equal content and one different: the same image must remove all of its
    // copies, not just the first.
    for (const char* file : {"0", "1", "2"}) writeBytes(folder("carol") + "/" + file, left);
    writeBytes(folder("carol") + "/3", right);
    writeBytes(m_dir / "pinned", left);
    // The target of a bind mount must exist, so this comes after the files are written. The pinned
    // file has the same bytes, so file 1 still reads as a match and its removal is really tried.
    ASSERT_EQ(::mount((m_dir / "pinned").c_str(), (folder("carol") + "/1").c_str(), nullptr, MS_BIND, nullptr), 0);
    struct unmount {
        std::string path;
        ~unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmountLater{folder("carol") + "/1"};

    const _zq_store_data images[] = {imageOf(left), imageOf(right)};
    // Files 0 and 2 go although 1 between them fails, and the second image still removes 3. The
    // failure is kept and returned at the end.
    EXPECT_EQ(storage.deleteFingers("carol", images, 2), UNKOWN);
    EXPECT_EQ(folderNames(folder("carol")), std::vector<std::string>{"1"});
}

}  // namespace
