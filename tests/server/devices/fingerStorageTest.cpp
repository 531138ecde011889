/*
 * Exercises fingerStorage on a real folder tree: a root with one folder per user and one numbered
 * file per record. The tests place files directly, call the storage, and then read names and bytes
 * back to see what changed and what was left alone. They cover storing under the lowest free
 * number, reading in number order, renumbering, renaming, deleting, and how links, pipes, folders
 * and damaged records are treated. User identifiers are checked before they become part of a path.
 * The last test uses the shared instance with its fixed root under /etc and runs only if that
 * folder can be covered by a private mount.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "devices/fingerStorage.h"
#include "privateMounts.h"
#include "recordBytes.h"
#include "tempFolder.h"

namespace {

// Expects exactly one record's worth of bytes, since the copy takes sizeof(image) whatever the
// string holds. The size check is an EXPECT because ASSERT macros work only in functions returning
// void.
_zq_store_data imageOf(const std::string& bytes) {
    _zq_store_data image;
    EXPECT_EQ(bytes.size(), sizeof(image));
    std::memcpy(&image, bytes.data(), sizeof(image));
    return image;
}

std::string imageBytes(const _zq_store_data& image) {
    return std::string(reinterpret_cast<const char*>(&image), sizeof(image));
}

// Bounded by the 128-byte field, since a name in a record read from disk need not end in a zero.
std::string nameOf(const _zq_store_data& image) { return std::string(image.fingerName, strnlen(image.fingerName, 128)); }

class fingerStorageFolders : public ::testing::Test {
protected:
    std::string root() const { return m_dir / "storage"; }
    std::string user(const std::string& id) const { return root() + "/" + id; }
    // Goes around the storage, so tests can create gaps, leading zeros and names the storage would
    // not choose itself.
    void putRecord(const std::string& id, const std::string& file, const std::string& bytes) const {
        std::filesystem::create_directories(user(id));
        writeBytes(user(id) + "/" + file, bytes);
    }
    std::vector<std::string> names(const std::string& id) const { return folderNames(user(id)); }

    // Declared before m_storage, whose initialiser needs it, and destroyed after it.
    tempFolder m_dir;
    fingerStorage m_storage{m_dir / "storage"};
};

// Neither the root nor the user's folder exists yet, so storeFinger has to create both before it
// writes file 0.
TEST_F(fingerStorageFolders, FirstRecordOfANewUser) {
    _zq_store_data image = imageOf(indexRecordBytes(kSerialA, "thumb", 300));
    ASSERT_EQ(m_storage.storeFinger("alice", &image), OK);
    EXPECT_EQ(names("alice"), std::vector<std::string>{"0"});
    EXPECT_EQ(readBytes(user("alice") + "/0"), indexRecordBytes(kSerialA, "thumb", 300));

    struct stat st {};
    ASSERT_EQ(::stat((user("alice") + "/0").c_str(), &st), 0);
    // The mask 07777 drops the file type bits from st_mode. The record itself is readable by its
    // owner alone, while the folder around it is 0755.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(user("alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Numbers 0, 1 and 3 are taken, so the record goes to 2 and the next one to 4. "7a" and ".2" are
// no record names: they occupy no number and stay where they are.
TEST_F(fingerStorageFolders, StoresUnderTheLowestFreeNumber) {
    for (const char* file : {"0", "1", "3"}) putRecord("bob", file, indexRecordBytes(kSerialA, file, 1));
    putRecord("bob", "7a", "not a record");
    putRecord("bob", ".2", "hidden");
    _zq_store_data image = imageOf(indexRecordBytes(kSerialA, "new", 9));
    ASSERT_EQ(m_storage.storeFinger("bob", &image), OK);
    EXPECT_EQ(names("bob"), (std::vector<std::string>{".2", "0", "1", "2", "3", "7a"}));
    EXPECT_EQ(readBytes(user("bob") + "/2"), indexRecordBytes(kSerialA, "new", 9));
    ASSERT_EQ(m_storage.storeFinger("bob", &image), OK);
    EXPECT_EQ(readBytes(user("bob") + "/4"), indexRecordBytes(kSerialA, "new", 9));
}

// Free numbers are found by value, not by file name. Testing whether a file called "2" exists
// would miss "002" and give two files the same number.
TEST_F(fingerStorageFolders, LeadingZerosNameTheSameNumber) {
    // "002" holds number 2: the next record goes to 1, then to 3.
    putRecord("carol", "0", indexRecordBytes(kSerialA, "zero", 0));
    putRecord("carol", "002", indexRecordBytes(kSerialA, "two", 2));
    _zq_store_data image = imageOf(indexRecordBytes(kSerialA, "new", 5));
    ASSERT_EQ(m_storage.storeFinger("carol", &image), OK);
    ASSERT_EQ(m_storage.storeFinger("carol", &image), OK);
    EXPECT_EQ(names("carol"), (std::vector<std::string>{"0", "002", "1", "3"}));
    EXPECT_EQ(readBytes(user("carol") + "/002"), indexRecordBytes(kSerialA, "two", 2));
}

// The order is by value: 2, 7, 10. Sorted as text, the names would come out as 007, 10, 2.
TEST_F(fingerStorageFolders, ReadsInFileNumberOrder) {
    putRecord("dave", "10", indexRecordBytes(kSerialA, "ten", 10));
    putRecord("dave", "2", indexRecordBytes(kSerialA, "two", 2));
    putRecord("dave", "007", indexRecordBytes(kSerialA, "seven", 7));
    putRecord("dave", "x1", "ignored");

    // A null array asks for the number of records alone, whatever count holds on the way in.
    size_t count = 0;
    ASSERT_EQ(m_storage.readFingers("dave", nullptr, &count), OK);
    ASSERT_EQ(count, 3u);
    std::vector<_zq_store_data> images(3);
    // A capacity of 2 is too small for three records. The call puts the needed 3 into count, which
    // then serves as the capacity of the next call.
    count = 2;
    EXPECT_EQ(m_storage.readFingers("dave", images.data(), &count), BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(m_storage.readFingers("dave", images.data(), &count), OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(nameOf(images[0]), "two");
    EXPECT_EQ(nameOf(images[1]), "seven");
    EXPECT_EQ(nameOf(images[2]), "ten");
    EXPECT_EQ(imageBytes(images[1]), indexRecordBytes(kSerialA, "seven", 7));

    EXPECT_EQ(m_storage.readFingers("dave", images.data(), nullptr), ARGUMENTBAD);
    // For a user without a folder the call succeeds and count drops from 5 to 0, so no old value
    // is mistaken for a result.
    count = 5;
    ASSERT_EQ(m_storage.readFingers("nobody", images.data(), &count), OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(m_storage.readFingers("nobody", nullptr, &count), OK);
    EXPECT_EQ(count, 0u);
}

// Four files differ in how well they fit a record: ten bytes, exact, too long, and one whose
// length field says 30721 for a field of 30720. The first three can be read; the last is refused
// by read_file and skipped by readFingers, so one damaged file does not block the others.
TEST_F(fingerStorageFolders, ShortAndLongFilesReadAsRecordsBadLengthsAreKept) {
    std::string good = indexRecordBytes(kSerialA, "good", 1);
    std::string shortFile = good.substr(0, 10);
    putRecord("erin", "0", shortFile);
    putRecord("erin", "1", good);
    putRecord("erin", "2", good + std::string(40000 - good.size(), 'x'));
    putRecord("erin", "3", recordBytes(0, kSerialA, "bad length", 2, 30721, "d"));

    _zq_store_data image;
    ASSERT_EQ(fingerStorage::read_file((user("erin") + "/0").c_str(), &image), OK);
    // The expected image is the ten stored bytes followed by zeros up to the full record size.
    std::string zeroFilled = shortFile;
    zeroFilled.resize(good.size(), '\0');
    EXPECT_EQ(imageBytes(image), zeroFilled);
    ASSERT_EQ(fingerStorage::read_file((user("erin") + "/2").c_str(), &image), OK);
    EXPECT_EQ(imageBytes(image), good);
    EXPECT_EQ(fingerStorage::read_file((user("erin") + "/3").c_str(), &image), IN_DATA_INVALID);
    EXPECT_EQ(fingerStorage::read_file((user("erin") + "/9").c_str(), &image), FILE_NOT_FOUND);

    std::vector<_zq_store_data> images(4);
    size_t count = images.size();
    ASSERT_EQ(m_storage.readFingers("erin", images.data(), &count), OK);
    ASSERT_EQ(count, 3u) << "a length past the data field is passed over";
    EXPECT_EQ(imageBytes(images[0]), zeroFilled);
    EXPECT_EQ(imageBytes(images[1]), good);
    EXPECT_EQ(imageBytes(images[2]), good);

    // Files 1 and 2 both go, because file 2 reads as the same image once its surplus is dropped.
    // File 0 reads as a different image, and file 3 cannot be read as a record, so neither is
    // deleted.
    _zq_store_data goodImage = imageOf(good);
    ASSERT_EQ(m_storage.deleteFingers("erin", &goodImage, 1), OK);
    EXPECT_EQ(names("erin"), (std::vector<std::string>{"0", "3"}));
    EXPECT_EQ(readBytes(user("erin") + "/0"), shortFile) << "reading never rewrites a file";
    EXPECT_EQ(readBytes(user("erin") + "/3"), recordBytes(0, kSerialA, "bad length", 2, 30721, "d"));
}

// File 0 has a length past the field, 1 is a pipe and 2 does not exist. In each case read_file
// must overwrite the 0xAA pattern with zeros, so a caller that ignores the return code finds no
// leftover data. parseStoreData behaves differently and leaves the image alone when it refuses.
TEST_F(fingerStorageFolders, RefusedFilesLeaveNothingInTheImage) {
    putRecord("gil", "0", recordBytes(0, kSerialA, "bad length", 2, 30721, "d"));
    ASSERT_EQ(::mkfifo((user("gil") + "/1").c_str(), 0600), 0);
    const std::string zeros(sizeof(_zq_store_data), '\0');
    for (const char* file : {"0", "1", "2"}) {
        _zq_store_data image;
        std::memset(&image, 0xAA, sizeof(image));
        EXPECT_NE(fingerStorage::read_file((user("gil") + "/" + file).c_str(), &image), OK) << file;
        EXPECT_EQ(imageBytes(image), zeros) << file;
    }
}

TEST_F(fingerStorageFolders, OnlyRegularFilesAreRecords) {
    // A link, a folder and a pipe with numbers for names: none is read, none
    // stalls the reader, and the lowest free number passes them by.
    putRecord("fay", "5", indexRecordBytes(kSerialA, "real", 5));
    // Points at a real record, so following the link would succeed and "real" would be counted
    // twice.
    ASSERT_EQ(::symlink((user("fay") + "/5").c_str(), (user("fay") + "/0").c_str()), 0);
    std::filesystem::create_directories(user("fay") + "/1");
    ASSERT_EQ(::mkfifo((user("fay") + "/2").c_str(), 0600), 0);
    _zq_store_data image;
    EXPECT_EQ(fingerStorage::read_file((user("fay") + "/0").c_str(), &image), FILE_NOT_FOUND);
    EXPECT_EQ(fingerStorage::read_file((user("fay") + "/1").c_str(), &image), FILE_NOT_FOUND);
    EXPECT_EQ(fingerStorage::read_file((user("fay") + "/2").c_str(), &image), FILE_NOT_FOUND);

    size_t count = 0;
    ASSERT_EQ(m_storage.readFingers("fay", nullptr, &count), OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(m_storage.readFingers("fay", &image, &count), OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(nameOf(image), "real");
    // Renumbering would move the one record to 0, but the link holds that name. File 5 stays where
    // it is and the call still returns OK.
    ASSERT_EQ(m_storage.reorderFinger("fay"), OK);
    EXPECT_EQ(names("fay"), (std::vector<std::string>{"0", "1", "2", "5"})) << "the link's name is taken";
}

// Records 0, 2 and 5 become 0, 1 and 2. File 2 has to move to 1 before file 5 can take its name,
// so the work goes upwards. The index inside each record is untouched: record "b" still says 2
// while its file is now 1.
TEST_F(fingerStorageFolders, RenumberingKeepsOrderAndContents) {
    putRecord("gus", "0", indexRecordBytes(kSerialA, "a", 0));
    putRecord("gus", "2", indexRecordBytes(kSerialA, "b", 2));
    putRecord("gus", "5", indexRecordBytes(kSerialA, "c", 5));
    putRecord("gus", "7a", "left alone");
    putRecord("gus", ".3", "left alone");
    ASSERT_EQ(m_storage.reorderFinger("gus"), OK);
    EXPECT_EQ(names("gus"), (std::vector<std::string>{".3", "0", "1", "2", "7a"}));
    EXPECT_EQ(readBytes(user("gus") + "/0"), indexRecordBytes(kSerialA, "a", 0));
    EXPECT_EQ(readBytes(user("gus") + "/1"), indexRecordBytes(kSerialA, "b", 2));
    EXPECT_EQ(readBytes(user("gus") + "/2"), indexRecordBytes(kSerialA, "c", 5));

    // Already in order: nothing moves.
    ASSERT_EQ(m_storage.reorderFinger("gus"), OK);
    EXPECT_EQ(names("gus"), (std::vector<std::string>{".3", "0", "1", "2", "7a"}));

    // An unknown user counts as nothing to renumber, and no folder is created for them.
    EXPECT_EQ(m_storage.reorderFinger("nobody"), OK);
    EXPECT_FALSE(std::filesystem::exists(user("nobody")));
}

TEST_F(fingerStorageFolders, RenumberingNeverOverwrites) {
    // "00" and "0" are both number 0, "1" is number 1: no rename may land on
    // an existing file, so every record survives.
    putRecord("hal", "0", indexRecordBytes(kSerialA, "zero", 0));
    putRecord("hal", "00", indexRecordBytes(kSerialA, "zero again", 0));
    putRecord("hal", "1", indexRecordBytes(kSerialA, "one", 1));
    putRecord("hal", "0009", indexRecordBytes(kSerialA, "nine", 9));
    ASSERT_EQ(m_storage.reorderFinger("hal"), OK);
    std::vector<_zq_store_data> images(4);
    size_t count = images.size();
    ASSERT_EQ(m_storage.readFingers("hal", images.data(), &count), OK);
    ASSERT_EQ(count, 4u);
    std::vector<std::string> found;
    for (const auto& image : images) found.push_back(nameOf(image));
    // Two of the files share the number 0 and the test does not fix their order, so the names are
    // sorted before comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"nine", "one", "zero", "zero again"}));
}

// Deletion compares whole images, not names. Files 0 and 2 are identical and both go; file 3 has
// the same name and index but another serial and stays. The "absent" image matches no file, and
// that is not an error.
TEST_F(fingerStorageFolders, DeletesEveryEqualFile) {
    std::string left = indexRecordBytes(kSerialA, "left", 1);
    std::string right = indexRecordBytes(kSerialA, "right", 2);
    std::string leftOtherModule = indexRecordBytes(kSerialB, "left", 1);
    putRecord("ivy", "0", left);
    putRecord("ivy", "1", right);
    putRecord("ivy", "2", left);
    putRecord("ivy", "3", leftOtherModule);
    _zq_store_data doomed[] = {imageOf(left), imageOf(indexRecordBytes(kSerialA, "absent", 9))};
    ASSERT_EQ(m_storage.deleteFingers("ivy", doomed, 2), OK);
    EXPECT_EQ(names("ivy"), (std::vector<std::string>{"1", "3"}));

    EXPECT_EQ(m_storage.deleteFingers("ivy", nullptr, 1), ARGUMENTBAD);
    // An empty list of images is refused instead of being treated as nothing to do. A missing user
    // folder is reported as FILE_NOT_FOUND, where readFingers would return OK.
    EXPECT_EQ(m_storage.deleteFingers("ivy", doomed, 0), ARGUMENTBAD);
    EXPECT_EQ(m_storage.deleteFingers("nobody", doomed, 1), FILE_NOT_FOUND);
}

// Two records are called "index"; only the one with the lower file number is renamed, and it keeps
// that number.
TEST_F(fingerStorageFolders, RenamesTheFirstRecordWithTheName) {
    std::string first = indexRecordBytes(kSerialA, "index", 1);
    std::string second = indexRecordBytes(kSerialA, "index", 2);
    putRecord("jo", "0", indexRecordBytes(kSerialA, "thumb", 0));
    putRecord("jo", "1", first);
    putRecord("jo", "2", second);
    ASSERT_EQ(m_storage.renameFinger("jo", "index", "pointer"), OK);
    std::string renamed = first;
    // The name field occupies bytes 40 to 167. The 7 letters of "pointer" and 121 zeros make up
    // its 128 bytes, and the rest of the record must stay as it was.
    renamed.replace(40, 128, std::string("pointer") + std::string(121, '\0'));
    EXPECT_EQ(readBytes(user("jo") + "/1"), renamed) << "only the name field changes";
    EXPECT_EQ(readBytes(user("jo") + "/2"), second);
    EXPECT_EQ(names("jo"), (std::vector<std::string>{"0", "1", "2"}));

    // A name no file carries: 0 and no change.
    ASSERT_EQ(m_storage.renameFinger("jo", "pinky", "ring"), OK);
    EXPECT_EQ(readBytes(user("jo") + "/2"), second);

    // A longer old name is overwritten completely by a shorter new one.
    ASSERT_EQ(m_storage.renameFinger("jo", "pointer", "p"), OK);
    _zq_store_data image;
    ASSERT_EQ(fingerStorage::read_file((user("jo") + "/1").c_str(), &image), OK);
    EXPECT_EQ(nameOf(image), "p");
}

// The accepted row comes last on purpose: had an earlier row renamed "thumb" after all, the last
// one would find nothing to rename and the final check for the 127-byte name would fail.
TEST_F(fingerStorageFolders, RenameRefusals) {
    putRecord("kim", "0", indexRecordBytes(kSerialA, "thumb", 0));
    const std::string name127(127, 'n');
    const std::string name128(128, 'n');
    const struct {
        const char* what;
        const char* from;
        const char* to;
        uint32_t expected;
    } rows[] = {
        {"no old name", nullptr, "a", ARGUMENTBAD},
        {"empty old name", "", "a", ARGUMENTBAD},
        {"no new name", "thumb", nullptr, ARGUMENTBAD},
        {"empty new name", "thumb", "", ARGUMENTBAD},
        {"new name of 128", "thumb", name128.c_str(), ARGUMENTBAD},
        {"new name of 127", "thumb", name127.c_str(), OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(m_storage.renameFinger("kim", row.from, row.to), row.expected);
    }
    _zq_store_data image;
    ASSERT_EQ(fingerStorage::read_file((user("kim") + "/0").c_str(), &image), OK);
    EXPECT_EQ(nameOf(image), name127);
    // A user without a folder is an error, unlike a finger name that no record of an existing user
    // carries, which returns OK.
    EXPECT_EQ(m_storage.renameFinger("nobody", "a", "b"), FILE_NOT_FOUND);
}

// The root folder itself goes along with the users in it, so the store at the end has to create it
// again. Numbering starts over at 0.
TEST_F(fingerStorageFolders, ResetRemovesTheWholeStorage) {
    putRecord("lee", "0", indexRecordBytes(kSerialA, "a", 0));
    putRecord("lee", "1", indexRecordBytes(kSerialA, "b", 1));
    putRecord("max", "0", indexRecordBytes(kSerialA, "c", 2));
    ASSERT_EQ(m_storage.deleteAllFingers(), OK);
    EXPECT_FALSE(std::filesystem::exists(root()));
    EXPECT_EQ(m_storage.deleteAllFingers(), OK) << "nothing to delete is no failure";

    _zq_store_data image = imageOf(indexRecordBytes(kSerialA, "again", 3));
    ASSERT_EQ(m_storage.storeFinger("lee", &image), OK);
    EXPECT_EQ(names("lee"), std::vector<std::string>{"0"});
}

// The whole folder goes, including "notes", which is no record, and other users are unaffected. A
// second removal returns FILE_NOT_FOUND, whereas deleteAllFingers treats a missing root as done.
TEST_F(fingerStorageFolders, UserFolderRemoval) {
    putRecord("ned", "0", indexRecordBytes(kSerialA, "a", 0));
    putRecord("ned", "notes", "anything");
    putRecord("oz", "0", indexRecordBytes(kSerialA, "b", 1));
    ASSERT_EQ(m_storage.deleteUserFolder("ned"), OK);
    EXPECT_FALSE(std::filesystem::exists(user("ned")));
    EXPECT_TRUE(std::filesystem::exists(user("oz") + "/0"));
    EXPECT_EQ(m_storage.deleteUserFolder("ned"), FILE_NOT_FOUND);
}

TEST_F(fingerStorageFolders, RemovalNeverFollowsLinks) {
    // A link inside the tree to a folder outside it: the outside stays whole,
    // and the tree cannot be removed while the link is left in it.
    std::string outside = m_dir / "outside";
    std::filesystem::create_directories(outside);
    writeBytes(outside + "/keep", "keep");
    putRecord("pat", "0", indexRecordBytes(kSerialA, "a", 0));
    ASSERT_EQ(::symlink(outside.c_str(), (user("pat") + "/link").c_str()), 0);
    // Removal is not all or nothing: record 0 is already gone when the call reports UNKOWN, and
    // only the link remains in the folder.
    EXPECT_EQ(m_storage.deleteUserFolder("pat"), UNKOWN);
    EXPECT_EQ(readBytes(outside + "/keep"), "keep");
    EXPECT_EQ(names("pat"), std::vector<std::string>{"link"});

    // The storage root given as a link is not entered either.
    std::string linkRoot = m_dir / "linkroot";
    ASSERT_EQ(::symlink(outside.c_str(), linkRoot.c_str()), 0);
    // The trailing slash matters. It makes the system resolve the link to its folder even in calls
    // that otherwise stop at a link, so rmdir has to deal with the slash before it looks at the
    // path.
    EXPECT_EQ(fingerStorage::rmdir((linkRoot + "/").c_str()), FILE_NOT_FOUND);
    EXPECT_EQ(readBytes(outside + "/keep"), "keep");
}

// The path ends in a slash and three levels are missing at once. Calling again for an existing
// path is OK, and so is an empty path, which has nothing to create.
TEST_F(fingerStorageFolders, MakesFolderPaths) {
    std::string deep = m_dir / "a/b/c/";
    ASSERT_EQ(fingerStorage::mkdirs(deep.c_str()), OK);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_EQ(fingerStorage::mkdirs(deep.c_str()), OK);
    EXPECT_EQ(fingerStorage::mkdirs(""), OK);
    EXPECT_EQ(fingerStorage::mkdirs(nullptr), ARGUMENTBAD);
    writeBytes(m_dir / "file", "x");
    // "file" is a regular file, so no folder can be made below it.
    EXPECT_EQ(fingerStorage::mkdirs((m_dir / "file/sub").c_str()), FILE_NOT_FOUND);
    EXPECT_EQ(fingerStorage::rmdir(nullptr), ARGUMENTBAD);
    EXPECT_EQ(fingerStorage::write_file(nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(fingerStorage::read_file(nullptr, nullptr), ARGUMENTBAD);
}

// Each identifier is tried on every method that takes one, because each of them builds a path from
// it. Afterwards the listings at the end must show the same folders and the same single record as
// before.
TEST_F(fingerStorageFolders, UnsafeUserIdsTouchNothing) {
    // Folders a bad identifier could reach if it were used as given.
    std::filesystem::create_directories(root());
    putRecord("victim", "0", indexRecordBytes(kSerialA, "a", 0));
    // This is the file that ".." would reach: the root's parent is m_dir, and "0" is a valid
    // record name there.
    writeBytes(m_dir / "0", indexRecordBytes(kSerialA, "outside", 0));
    // One byte more than the 255 that Linux file systems commonly allow for a single name.
    const std::string tooLong(256, 'u');
    const char* unsafe[] = {nullptr, "", ".", "..", "a/b", "../victim", "/tmp", "victim/", tooLong.c_str()};
    _zq_store_data image = imageOf(indexRecordBytes(kSerialA, "new", 1));
    for (const char* id : unsafe) {
        SCOPED_TRACE(id == nullptr ? "(null)" : id);
        size_t count = 0;
        EXPECT_EQ(m_storage.checkUserId(id), ARGUMENTBAD);
        EXPECT_EQ(m_storage.storeFinger(id, &image), ARGUMENTBAD);
        EXPECT_EQ(m_storage.readFingers(id, nullptr, &count), ARGUMENTBAD);
        EXPECT_EQ(m_storage.reorderFinger(id), ARGUMENTBAD);
        EXPECT_EQ(m_storage.deleteFingers(id, &image, 1), ARGUMENTBAD);
        EXPECT_EQ(m_storage.renameFinger(id, "a", "b"), ARGUMENTBAD);
        EXPECT_EQ(m_storage.deleteUserFolder(id), ARGUMENTBAD);
    }
    // The length 12 covers "victim", a zero byte and "/../x". Read as a C string this would end
    // after "victim" and be accepted, so the check has to look at the full length.
    EXPECT_EQ(m_storage.checkUserId(std::string("victim\0/../x", 12)), ARGUMENTBAD);
    EXPECT_EQ(m_storage.checkUserId(std::string("\0", 1)), ARGUMENTBAD);
    EXPECT_EQ(m_storage.checkUserId(std::string("victim")), OK);
    EXPECT_EQ(folderNames(m_dir.path()), (std::vector<std::string>{"0", "storage"}));
    EXPECT_EQ(folderNames(root()), std::vector<std::string>{"victim"});
    EXPECT_EQ(names("victim"), std::vector<std::string>{"0"});
    EXPECT_EQ(readBytes(user("victim") + "/0"), indexRecordBytes(kSerialA, "a", 0));
}

// Dots, spaces and non-ASCII letters are allowed, as long as the identifier is not just "." or
// "..". A backslash is an ordinary character in Linux names, so "..\\.." is one folder. The
// longest case has exactly 255 bytes. Each identifier is also used for a store, to show that the
// folder can really be created.
TEST_F(fingerStorageFolders, OrdinaryUserIds) {
    const std::string longest(255, 'u');
    for (const char* id : {"alice", "user.name", ".hidden", "a b", "..\\..", "1000", "Ünïcode", longest.c_str()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(m_storage.checkUserId(id), OK);
        _zq_store_data image = imageOf(indexRecordBytes(kSerialA, "f", 1));
        ASSERT_EQ(m_storage.storeFinger(id, &image), OK);
        EXPECT_EQ(folderNames(user(id)), std::vector<std::string>{"0"});
    }
}

// The limit is on the whole path, not just the identifier. With a root of at least 3900 bytes, a
// slash and 200 more make 4101, over Linux's PATH_MAX of 4096, although 200 bytes are fine as a
// name. Twenty bytes still fit.
TEST_F(fingerStorageFolders, PathLengthLimit) {
    // A deep root leaves less room for the identifier.
    std::string deepRoot = m_dir.path();
    while (deepRoot.size() < 3900) deepRoot += "/dddddddddddddddddddddddddddddddddddddddddddddddd";
    fingerStorage deep(deepRoot);
    EXPECT_EQ(deep.checkUserId(std::string(20, 'u').c_str()), OK);
    EXPECT_EQ(deep.checkUserId(std::string(200, 'u').c_str()), ARGUMENTBAD);
}

TEST(fingerStorageService, TheServiceUsesItsFixedRoot) {
    // Must come before anything touches the instance. Without the mount, the calls below would
    // store into the machine's own /etc and deleteAllFingers would remove its storage there;
    // GTEST_SKIP leaves the test at this point.
    if (!mountTmpfs("/etc", 1 << 20)) GTEST_SKIP() << "no private mount namespace here";
    fingerStorage* storage = fingerStorage::getInstance();
    // Repeated calls have to hand out the same object.
    ASSERT_EQ(storage, fingerStorage::getInstance());
    _zq_store_data image = imageOf(indexRecordBytes(kSerialA, "thumb", 4));
    ASSERT_EQ(storage->storeFinger("alice", &image), OK);
    EXPECT_EQ(readBytes("/etc/kvz/m7081/storage/alice/0"), indexRecordBytes(kSerialA, "thumb", 4));
    // Deletes the storage folder but not its parent, which may hold other things.
    ASSERT_EQ(storage->deleteAllFingers(), OK);
    EXPECT_FALSE(std::filesystem::exists("/etc/kvz/m7081/storage"));
    EXPECT_TRUE(std::filesystem::exists("/etc/kvz/m7081"));
}

}  // namespace
