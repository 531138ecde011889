/*
 * Runs fingerStorage::reconcileRecords against real record files in a temporary folder and a
 * hand-written list of module templates. The tests write records for user "u", make the call with
 * a device filter, then check the returned images and match positions and list the folder to see
 * which files were deleted. A record is returned if the filter accepts it and a template inside
 * the requested range matches it. An accepted record without such a template loses its file, while
 * a record the filter rejects stays on disk and is not returned. One test keeps replacing a file
 * from a second thread while listings run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "COSCommon.h"
#include "devices/fingerStorage.h"
#include "recordBytes.h"
#include "tempFolder.h"

namespace {

// The device a filter stands for: its serial and whether records are bound to it.
struct device {
    // sameDevice compares 32 bytes of this string, so it has to hold at least that many.
    std::string serial;
    bool snBinding;
};

// Filter handed to reconcileRecords, with the fixture's device as its context. OK means the record
// belongs to the device, so it can be returned or found stale and deleted; IN_DATA_INVALID leaves
// its file alone. With binding off the serial is not compared and OK is the answer for any record.
uint32_t sameDevice(const _zq_store_data* image, void* context) {
    const device* dev = static_cast<const device*>(context);
    if (!dev->snBinding) return OK;
    return std::memcmp(image->serial, dev->serial.data(), 32) == 0 ? OK : IN_DATA_INVALID;
}

// Slot and index get the same number, so indexTemplate(12) matches a record written with index 12,
// and the range in a test can be read against the same figure.
fingerModuleRecord indexTemplate(uint64_t slot) { return {slot, 1, slot, nullptr, 0}; }

// The length is bounded by the 128-byte field, so a name without a terminating zero is not read
// past its end.
std::string nameOf(const _zq_store_data& image) { return std::string(image.fingerName, strnlen(image.fingerName, 128)); }

class fingerStorageReconcile : public ::testing::Test {
protected:
    // Writes the file directly instead of through m_storage, so a test picks the file numbers and
    // can leave gaps or stale records.
    void putRecord(const std::string& file, const std::string& bytes) const {
        std::filesystem::create_directories(m_dir / "storage/u");
        writeBytes(m_dir / "storage/u/" + file, bytes);
    }
    std::vector<std::string> files() const { return folderNames(m_dir / "storage/u"); }

    // Has to stay above m_storage: members are initialised in declaration order, and m_storage
    // takes its root from this folder.
    tempFolder m_dir;
    fingerStorage m_storage{m_dir / "storage"};
    device m_device{kSerialA, true};
};

// With templates 11, 12 and 14, file 0 (index 12) matches position 1 and file 3 (index 11) matches
// position 0. File 1 (index 13) has no template and is deleted. File 2 carries index 14, which the
// module does have, but its serial is another device's, so it is neither counted nor deleted.
TEST_F(fingerStorageReconcile, ValidRecordsInFileOrderAndStaleOnesDeleted) {
    putRecord("0", indexRecordBytes(kSerialA, "left", 12));
    putRecord("1", indexRecordBytes(kSerialA, "gone", 13));
    putRecord("2", indexRecordBytes(kSerialB, "other module", 14));
    putRecord("3", indexRecordBytes(kSerialA, "right", 11));
    const fingerModuleRecord module[] = {indexTemplate(11), indexTemplate(12), indexTemplate(14)};

    // Without output arrays a capacity of 0 is accepted and the call just reports the number, but
    // it still deletes stale files.
    size_t count = 0;
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 3, 10, 90, sameDevice, &m_device, nullptr, nullptr, nullptr,
                                         &count),
              OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(files(), (std::vector<std::string>{"0", "2", "3"})) << "the stale record's file is gone";

    _zq_store_data images[2];
    // 99 is no valid position in a module list of three, so an entry that was never written shows
    // up in the checks below.
    size_t matches[2] = {99, 99};
    // count is the capacity on the way in and the number of valid records on the way out. A
    // capacity of 1 is refused but count comes back as 2, which the repeated call then uses as its
    // capacity.
    count = 1;
    EXPECT_EQ(m_storage.reconcileRecords("u", module, 3, 10, 90, sameDevice, &m_device, nullptr, images, matches,
                                         &count),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 3, 10, 90, sameDevice, &m_device, nullptr, images, matches,
                                         &count),
              OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(nameOf(images[0]), "left");
    EXPECT_EQ(matches[0], 1u);
    EXPECT_EQ(nameOf(images[1]), "right");
    EXPECT_EQ(matches[1], 0u);
}

// This form returns a fingerStoreList and a vector, so the caller needs no capacity. Stale and
// foreign records sit before and between the valid ones in files 1 and 4, so the two images have
// to end up side by side at positions 0 and 1.
TEST_F(fingerStorageReconcile, ValidRecordsGatheredIntoABlockOfTheirOwn) {
    const std::string left = indexRecordBytes(kSerialA, "left", 12);
    const std::string right = indexRecordBytes(kSerialA, "right", 11);
    putRecord("0", indexRecordBytes(kSerialA, "gone", 13));
    putRecord("1", left);
    putRecord("2", indexRecordBytes(kSerialB, "other module", 14));
    putRecord("3", indexRecordBytes(kSerialA, "gone too", 15));
    putRecord("4", right);
    const fingerModuleRecord module[] = {indexTemplate(11), indexTemplate(12), indexTemplate(14)};

    fingerStoreList valid;
    std::vector<size_t> matches;
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 3, 10, 90, sameDevice, &m_device, nullptr, &valid, &matches),
              OK);
    ASSERT_EQ(valid.count, 2u);
    ASSERT_NE(valid.images, nullptr);
    // Whole images, in file order, moved past the records left out.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&valid.images[0]), sizeof(_zq_store_data)), left);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&valid.images[1]), sizeof(_zq_store_data)), right);
    EXPECT_EQ(matches, (std::vector<size_t>{1, 0}));
    EXPECT_EQ(files(), (std::vector<std::string>{"1", "2", "4"}));

    // valid and matches still hold the two results from above. An unknown user is no error, but
    // the old results must be replaced by empty ones.
    ASSERT_EQ(m_storage.reconcileRecords("nobody", module, 3, 10, 90, sameDevice, &m_device, nullptr, &valid,
                                         &matches),
              OK);
    EXPECT_EQ(valid.count, 0u);
    EXPECT_EQ(valid.images, nullptr);
    EXPECT_TRUE(matches.empty());
    // Both outputs are required in this form, unlike the array form, where images and matches may
    // be null.
    EXPECT_EQ(m_storage.reconcileRecords("u", module, 3, 10, 90, sameDevice, &m_device, nullptr, nullptr, &matches),
              ARGUMENTBAD);
    EXPECT_EQ(m_storage.reconcileRecords("u", module, 3, 10, 90, sameDevice, &m_device, nullptr, &valid, nullptr),
              ARGUMENTBAD);
    EXPECT_EQ(m_storage.reconcileRecords("..", module, 3, 10, 90, sameDevice, &m_device, nullptr, &valid, &matches),
              ARGUMENTBAD);
}

// A record whose name differs from the condition is neither returned nor deleted, even if its
// template is gone. The positions refer to the module list, so the two "left" records give 0 and
// 1.
TEST_F(fingerStorageReconcile, NameConditionLimitsWhatIsLookedAt) {
    putRecord("0", indexRecordBytes(kSerialA, "left", 1));
    putRecord("1", indexRecordBytes(kSerialA, "right", 2));  // template gone
    putRecord("2", indexRecordBytes(kSerialA, "left", 3));
    const fingerModuleRecord module[] = {indexTemplate(1), indexTemplate(3)};
    size_t matches[4];
    size_t count = 4;
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 2, 0, 100, sameDevice, &m_device, "left", nullptr, matches,
                                         &count),
              OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(matches[0], 0u);
    EXPECT_EQ(matches[1], 1u);
    EXPECT_EQ(files(), (std::vector<std::string>{"0", "1", "2"})) << "right was not looked at";

    // With "right" as the condition, file 1 is examined at last: index 2 has no template, so the
    // file goes and nothing is returned.
    count = 0;
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 2, 0, 100, sameDevice, &m_device, "right", nullptr, nullptr,
                                         &count),
              OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(files(), (std::vector<std::string>{"0", "2"}));
}

// The two numbers after the module count are the first slot and how many slots follow from it: 5
// and 5 cover 5 to 9. Records 4 and 10 are deleted although the module lists templates for them,
// so a range that is too narrow costs records.
TEST_F(fingerStorageReconcile, TemplatesOutsideTheRangeNeverMatch) {
    putRecord("0", indexRecordBytes(kSerialA, "below", 4));
    putRecord("1", indexRecordBytes(kSerialA, "first", 5));
    putRecord("2", indexRecordBytes(kSerialA, "last", 9));
    putRecord("3", indexRecordBytes(kSerialA, "above", 10));
    const fingerModuleRecord module[] = {indexTemplate(4), indexTemplate(5), indexTemplate(9), indexTemplate(10)};
    size_t count = 0;
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 4, 5, 5, sameDevice, &m_device, nullptr, nullptr, nullptr,
                                         &count),
              OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(files(), (std::vector<std::string>{"1", "2"}));
}

// Both records carry serial B while the device is A. With binding off they belong to it anyway, so
// index 1 is kept and index 2 is deleted as stale.
TEST_F(fingerStorageReconcile, WithoutBindingEveryRecordBelongs) {
    putRecord("0", indexRecordBytes(kSerialB, "kept", 1));
    putRecord("1", indexRecordBytes(kSerialB, "stale", 2));
    m_device.snBinding = false;
    const fingerModuleRecord module[] = {indexTemplate(1)};
    size_t count = 0;
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 1, 0, 100, sameDevice, &m_device, nullptr, nullptr, nullptr,
                                         &count),
              OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(files(), std::vector<std::string>{"0"});
}

TEST_F(fingerStorageReconcile, DataRecordsMatchByTheirBytes) {
    // The explicit length 2 keeps the leading zero byte; built from the bare literal, the string
    // would end before it. Each value is 2 + 32 = 34 bytes.
    const std::string uuidA = std::string("\x00\x07", 2) + std::string(32, 'a');
    const std::string uuidB = std::string("\x00\x08", 2) + std::string(32, 'b');
    putRecord("0", recordBytes(0, kSerialA, "a", 2, static_cast<uint32_t>(uuidA.size()), uuidA));
    putRecord("1", recordBytes(0, kSerialA, "b", 2, static_cast<uint32_t>(uuidB.size()), uuidB));
    // The module entry holds a raw pointer into this string, so the string has to outlive the
    // call.
    const std::string moduleB = uuidB;
    const fingerModuleRecord module[] = {
        {8, 2, 0, reinterpret_cast<const uint8_t*>(moduleB.data()), moduleB.size()},
    };
    // One image and a capacity of 1 are enough, because record "a" matches no template. The
    // positions are left out here by passing null.
    _zq_store_data image;
    size_t count = 1;
    ASSERT_EQ(m_storage.reconcileRecords("u", module, 1, 0, 100, sameDevice, &m_device, nullptr, &image, nullptr,
                                         &count),
              OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(nameOf(image), "b");
    EXPECT_EQ(files(), std::vector<std::string>{"1"});
}

// A listing may see entry 1 as a record or miss it, so both {left, middle, right} and {left,
// right} are accepted. Following the link would yield "left" twice, and a blocking open of the
// pipe would hang the listing.
TEST_F(fingerStorageReconcile, ListingWhileAnotherEntryIsSwappedReturnsEveryOtherFinger) {
    putRecord("0", indexRecordBytes(kSerialA, "left", 12));
    putRecord("1", indexRecordBytes(kSerialA, "middle", 13));
    putRecord("2", indexRecordBytes(kSerialA, "right", 11));
    const fingerModuleRecord module[] = {indexTemplate(11), indexTemplate(12), indexTemplate(13)};
    const std::string folder = m_dir / "storage/u/";
    const std::string middle = indexRecordBytes(kSerialA, "middle", 13);

    // Entry 1 turns in turn into a link, a pipe, nothing and a file again,
    // each change one rename (or removal) while the listings run.
    std::atomic<bool> stop{false};
    // Counts complete rounds, so the main loop can tell that listings really overlapped with
    // changes.
    std::atomic<size_t> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            // Each replacement is prepared as "t", which is no record name, and then renamed over
            // entry 1, so a listing does not meet a half-written record there.
            const std::string entry = folder + "1";
            ::unlink((folder + "t").c_str());
            ::symlink((folder + "0").c_str(), (folder + "t").c_str());
            ::rename((folder + "t").c_str(), entry.c_str());
            ::mkfifo((folder + "t").c_str(), 0600);
            ::rename((folder + "t").c_str(), entry.c_str());
            ::unlink(entry.c_str());
            writeBytes(folder + "t", middle);
            ::rename((folder + "t").c_str(), entry.c_str());
            ++swaps;
        }
    });
    size_t failures = 0;
    // Runs at least 100 listings and goes on until ten rounds are complete, in case the other
    // thread starts late.
    for (int listing = 0; listing < 100 || swaps < 10; ++listing) {
        fingerStoreList valid;
        std::vector<size_t> matches;
        const uint32_t rc = m_storage.reconcileRecords("u", module, 3, 10, 90, sameDevice, &m_device, nullptr, &valid,
                                                       &matches);
        std::vector<std::string> names;
        for (size_t i = 0; i < valid.count; ++i) names.push_back(nameOf(valid.images[i]));
        const bool good = rc == OK && (names == std::vector<std::string>{"left", "middle", "right"} ||
                                       names == std::vector<std::string>{"left", "right"});
        // failures goes up for each bad listing, but just the first five are printed. ADD_FAILURE
        // lets the test carry on; an ASSERT would return before the join, and destroying a
        // joinable std::thread ends the program.
        if (!good && failures++ < 5) {
            ADD_FAILURE() << "listing " << listing << " gave 0x" << std::hex << rc << std::dec << " with " << names.size() << " fingers";
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(failures, 0u);
    // The link placed at entry 1 pointed to file 0, so this also shows that nothing was written or
    // deleted through it.
    EXPECT_EQ(readBytes(folder + "0"), indexRecordBytes(kSerialA, "left", 12));
    EXPECT_EQ(readBytes(folder + "2"), indexRecordBytes(kSerialA, "right", 11));
}

TEST_F(fingerStorageReconcile, EmptyCasesAndRefusals) {
    const fingerModuleRecord module[] = {indexTemplate(1)};
    // Starts at 7 so that the 0 expected below must have been written by the call.
    size_t count = 7;
    ASSERT_EQ(m_storage.reconcileRecords("nobody", module, 1, 0, 100, sameDevice, &m_device, nullptr, nullptr,
                                         nullptr, &count),
              OK);
    EXPECT_EQ(count, 0u);

    // A module with no templates: every record of this device is stale.
    putRecord("0", indexRecordBytes(kSerialA, "a", 1));
    count = 0;
    // A null module list is accepted with a count of 0; the same null with a count of 1 is refused
    // further down.
    ASSERT_EQ(m_storage.reconcileRecords("u", nullptr, 0, 0, 100, sameDevice, &m_device, nullptr, nullptr, nullptr,
                                         &count),
              OK);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(files().empty());

    EXPECT_EQ(m_storage.reconcileRecords("u", module, 1, 0, 100, nullptr, &m_device, nullptr, nullptr, nullptr,
                                         &count),
              ARGUMENTBAD);
    EXPECT_EQ(m_storage.reconcileRecords("u", module, 1, 0, 100, sameDevice, &m_device, nullptr, nullptr, nullptr,
                                         nullptr),
              ARGUMENTBAD);
    EXPECT_EQ(m_storage.reconcileRecords("u", nullptr, 1, 0, 100, sameDevice, &m_device, nullptr, nullptr, nullptr,
                                         &count),
              ARGUMENTBAD);
    EXPECT_EQ(m_storage.reconcileRecords("..", module, 1, 0, 100, sameDevice, &m_device, nullptr, nullptr, nullptr,
                                         &count),
              ARGUMENTBAD);
}

}  // namespace
