// Listing, deleting and renaming a user's fingers through the daemon on the
// bus, against the simulated module on emulated USB: the record files in the
// storage folder are written by hand from their byte layout, the module's
// templates are set in the simulator, and every call is checked against both.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "captureRig.h"
#include "server/devices/privateMounts.h"
#include "server/devices/recordBytes.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/ModuleTypes.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"

namespace e2e {
namespace {

// Drives the daemon's finger calls over the bus and compares three things afterwards: the reply,
// the record files in the user's folder and the templates held by the simulated module. A test
// first lays out files and templates, then starts the daemon, then calls. A record counts as a
// finger when a template stands in its slot and, with serial binding on, when its serial is the
// module's. The derived fixtures change one condition each: a module with more slots, or mounts
// that keep files from being changed. In deletions the file goes before its template, so a failure
// in between leaves a template without a file, not the reverse.
constexpr const char* kModuleConfig =
    R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
        "uart_paths": [])";

// The serial number the simulated module reports, and another module's.
std::string moduleSerial() { return modulesim::ModuleConfig::kvz7081().serialNumber; }
// The text has exactly 32 characters (13 + 10 + 9), as the length says. With a shorter text the
// constructor would take in the terminating zero or bytes behind it.
const std::string kOtherSerial = std::string("OTHER-MODULE-0123456789abcdefghi", 32);

// The module's commands that delete templates and read the template list.
constexpr uint8_t kDeleteTemplatesCommand = 0x0C;
constexpr uint8_t kIndexTableCommand = 0x1F;

// Directory iteration has no fixed order, hence the sorting, which is by text: ".3" stands before
// "0", and "10" would stand before "2". A folder that does not exist gives an empty list through
// the error code instead of an exception, and subfolders are listed like files.
std::vector<std::string> sortedNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads through the stream buffer, so whitespace and zero bytes are kept. A file that cannot be
// opened gives an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class fingerListTest : public rigTest {
protected:
    void SetUp() override {
        // Stands before the base's set-up, so that a skipped test builds no rig. The skip returns
        // from this function at once, yet gtest still calls TearDown.
        if (!libraryDrives({202u})) GTEST_SKIP() << "the library has no device core for COS type 202 yet";
        rigTest::SetUp();
        // A skip or fatal failure in the base ends only the base's function, so its outcome has to
        // be asked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        m_testbed = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(m_testbed->InMockEnvironment());
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        ASSERT_TRUE(config.loadDevelopmentSecrets("module-sm2-dev.pem"));
        // The hook must run before the engine is built from this configuration; a change made
        // later would come too late.
        adjustModule(config);
        m_engine = std::make_unique<modulesim::ModuleEngine>(config);
        m_usb = std::make_unique<modulesim::UsbModule>(*m_testbed, *m_engine);
    }
    // Lets a derived fixture alter the module. It is called from SetUp and not from a constructor,
    // where the override would not be reached.
    virtual void adjustModule(modulesim::ModuleConfig&) {}
    // Undoes the set-up in reverse: the base first, then the USB device, which was built on the
    // engine and the testbed, then those two. After a skipped set-up the pointers are empty and
    // the resets do nothing.
    void TearDown() override {
        rigTest::TearDown();
        m_usb.reset();
        m_engine.reset();
        m_testbed.reset();
    }

    // Starts the daemon; `extra` adds configuration keys (", \"key\": value").
    void startWith(const std::string& extra = R"(, "sn_binding": 0)") {
        // The base text lacks its closing brace, so extra must begin with a comma; the default
        // ends the text with "sn_binding": 0}. An argument replaces the default altogether, so it
        // has to bring its own sn_binding, without which the file is refused.
        std::string config = std::string(kModuleConfig) + extra + "}";
        start(config.c_str(), preloadWrapper());
    }

    std::string storage() const { return m_rig->configDir() + "/storage"; }
    std::string userFolder(const std::string& user) const { return storage() + "/" + user; }
    std::vector<std::string> files(const std::string& user) const { return sortedNames(userFolder(user)); }

    // Writes a record without a template, so the record is stale unless the test fills its slot.
    // The temporary stream is closed at the end of its statement, so the bytes are in the file
    // before the next step.
    void putRecord(const std::string& user, const std::string& file, const std::string& bytes) const {
        std::filesystem::create_directories(userFolder(user));
        std::ofstream(userFolder(user) + "/" + file, std::ios::binary) << bytes;
    }
    // A finger of this module: a record file for it and its template.
    void putFinger(const std::string& user, const std::string& file, const std::string& name, uint32_t slot) {
        putRecord(user, file, indexRecordBytes(moduleSerial(), name, slot));
        // The template's value follows from the slot, 1003 for slot 3, so no two slots hold the
        // same one. A failed assertion leaves this helper but not the test that called it.
        ASSERT_TRUE(m_engine->setTemplate(slot, 1000 + slot));
    }
    // Asks the simulator directly and not the daemon, so that a wrong reply from the daemon cannot
    // hide what happened to the templates.
    std::vector<size_t> templateSlots() const {
        std::vector<size_t> slots;
        for (const auto& [slot, finger] : m_engine->templates()) slots.push_back(slot);
        return slots;
    }

    // "OK" or the failed call's message.
    std::string answer(const char* method, GVariant* parameters) {
        callResult reply = client().call(method, parameters);
        return reply.ok() ? "OK" : reply.errorMessage;
    }
    // The listed names, or the failure's message as the only entry.
    std::vector<std::string> list(const std::string& user) {
        callResult reply = client().call("listfingers", g_variant_new("(s)", user.c_str()));
        if (!reply.ok()) return {"error: " + reply.errorMessage};
        gchar** names = nullptr;
        // The format hands over a newly allocated array with its own strings, ended by a null
        // pointer; g_strfreev releases both after the names are copied.
        g_variant_get(reply.value, "(^as)", &names);
        std::vector<std::string> out;
        for (gchar** name = names; *name != nullptr; ++name) out.emplace_back(*name);
        g_strfreev(names);
        return out;
    }
    std::string deleteName(const std::string& user, const std::string& name) {
        return answer("deleteFingerByName", g_variant_new("(ss)", user.c_str(), name.c_str()));
    }
    std::string deleteAll(const std::string& user) {
        return answer("deleteAllFeatureByUserId", g_variant_new("(s)", user.c_str()));
    }
    std::string rename(const std::string& user, const std::string& name, const std::string& newName) {
        return answer("renamefingerName", g_variant_new("(sss)", user.c_str(), name.c_str(), newName.c_str()));
    }

    std::unique_ptr<usbsim::Testbed> m_testbed;
    std::unique_ptr<modulesim::ModuleEngine> m_engine;
    std::unique_ptr<modulesim::UsbModule> m_usb;
};

using names = std::vector<std::string>;

TEST_F(fingerListTest, ListingRenumbersTheFilesAndKeepsTheirOrder) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "3", "right", 7);
    // Taken before the daemon starts: file "3" is expected to become "1" with these same bytes.
    const std::string right = fileBytes(userFolder("alice") + "/3");
    startWith();
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
    EXPECT_EQ(files("alice"), (names{"0", "1"}));
    EXPECT_EQ(fileBytes(userFolder("alice") + "/1"), right) << "renumbering must not change a record";
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
}

TEST_F(fingerListTest, ListingCountsLeadingZerosAndIgnoresOtherNames) {
    putFinger("alice", "0", "a", 1);
    putFinger("alice", "2", "b", 2);
    // "007" is read as 7 and so comes after 0 and 2; the three files become 0, 1 and 2. "7a" and
    // ".3" are not plain numbers, so they are neither listed nor renamed.
    putFinger("alice", "007", "c", 3);
    putRecord("alice", "7a", indexRecordBytes(moduleSerial(), "not a record", 4));
    putRecord("alice", ".3", indexRecordBytes(moduleSerial(), "hidden", 5));
    startWith();
    EXPECT_EQ(list("alice"), (names{"a", "b", "c"}));
    EXPECT_EQ(files("alice"), (names{".3", "0", "1", "2", "7a"}));
}

TEST_F(fingerListTest, UserWithoutFingersGetsAnEmptyList) {
    putFinger("alice", "0", "left", 3);
    startWith();
    EXPECT_EQ(list("bob"), names{});
    EXPECT_FALSE(std::filesystem::exists(userFolder("bob"))) << "a listing creates no folder";
    // The folder now exists but is empty, which must give the same answer as a missing one.
    std::filesystem::create_directories(userFolder("carol"));
    EXPECT_EQ(list("carol"), names{});
}

TEST_F(fingerListTest, RecordWhoseTemplateIsGoneIsDeletedByTheListing) {
    putFinger("alice", "0", "left", 3);
    // No template stands in slot 9, which makes this record stale. The files 0, 1 and 2 have no
    // gap when the listing renumbers them, so the gap left by deleting 1 is closed by the second
    // listing.
    putRecord("alice", "1", indexRecordBytes(moduleSerial(), "gone", 9));
    putFinger("alice", "2", "right", 4);
    startWith();
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
    EXPECT_EQ(files("alice"), (names{"0", "2"})) << "renumbered before the stale file went";
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
    EXPECT_EQ(files("alice"), (names{"0", "1"}));
}

TEST_F(fingerListTest, SerialBindingKeepsAnotherModulesRecords) {
    putFinger("alice", "0", "left", 3);
    // Slot 3 does hold a template, so only the serial number keeps this record out of the listing.
    // The next record has neither a matching serial nor a template and is still kept.
    putRecord("alice", "1", indexRecordBytes(kOtherSerial, "elsewhere", 3));
    putRecord("alice", "2", indexRecordBytes(kOtherSerial, "elsewhere gone", 40));
    putRecord("alice", "3", indexRecordBytes(moduleSerial(), "mine gone", 41));
    startWith(R"(, "sn_binding": 1)");
    EXPECT_EQ(list("alice"), names{"left"});
    EXPECT_EQ(files("alice"), (names{"0", "1", "2"})) << "only this module's stale record is deleted";
    // Another module's record does not count as a finger carrying the name, so the call answers as
    // for an unknown name and leaves the file and slot 3 alone.
    EXPECT_EQ(deleteName("alice", "elsewhere"), "OK");
    EXPECT_EQ(files("alice"), (names{"0", "1", "2"}));
    EXPECT_EQ(templateSlots(), std::vector<size_t>{3});
}

TEST_F(fingerListTest, TemplatesOutsideTheEnrolmentRangeNeverMatch) {
    putFinger("alice", "0", "inside", 12);
    putFinger("alice", "1", "below", 9);
    putFinger("alice", "2", "above", 15);
    // Five records from 10 on give the slots 10 to 14: 12 lies inside, while 9 and 15 are the
    // first slots outside on either side. The records of those two count as stale although their
    // templates exist.
    startWith(R"(, "sn_binding": 0, "start_enroll_id": 10, "max_total_record_count": 5)");
    EXPECT_EQ(list("alice"), names{"inside"});
    EXPECT_EQ(files("alice"), names{"0"});
    EXPECT_EQ(templateSlots(), (std::vector<size_t>{9, 12, 15})) << "templates outside the range are left";
}

TEST_F(fingerListTest, DeletingOneNameRemovesItsFileAndTemplate) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    putFinger("bob", "0", "left", 5);
    startWith();
    EXPECT_EQ(deleteName("alice", "left"), "OK");
    // A deletion does not renumber: the remaining file keeps its number 1 until a listing closes
    // the gap. The finger of the same name under bob must stay.
    EXPECT_EQ(files("alice"), names{"1"});
    EXPECT_EQ(templateSlots(), (std::vector<size_t>{4, 5}));
    EXPECT_EQ(list("alice"), names{"right"});
    EXPECT_EQ(list("bob"), names{"left"});
}

TEST_F(fingerListTest, DeletingANameCarriedByTwoFilesRemovesBoth) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    // Repeats the first finger's name with another slot, so a deletion that stopped at the first
    // match would leave this file and slot 5 behind.
    putFinger("alice", "2", "left", 5);
    startWith();
    EXPECT_EQ(deleteName("alice", "left"), "OK");
    EXPECT_EQ(files("alice"), names{"1"});
    EXPECT_EQ(templateSlots(), std::vector<size_t>{4});
}

TEST_F(fingerListTest, DeletingANameNoFingerCarriesChangesNothing) {
    putFinger("alice", "0", "left", 3);
    startWith();
    EXPECT_EQ(deleteName("alice", "thumb"), "OK");
    EXPECT_EQ(deleteName("nobody", "thumb"), "OK");
    EXPECT_EQ(files("alice"), names{"0"});
    EXPECT_EQ(templateSlots(), std::vector<size_t>{3});
}

TEST_F(fingerListTest, DeletingAllOfAUserRemovesTheFolderWithAnotherModulesFiles) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    // This record is not a finger of the module, but it lies in the folder that is removed as a
    // whole once the user's own fingers are deleted.
    putRecord("alice", "2", indexRecordBytes(kOtherSerial, "elsewhere", 50));
    putFinger("bob", "0", "thumb", 6);
    startWith(R"(, "sn_binding": 1)");
    EXPECT_EQ(deleteAll("alice"), "OK");
    EXPECT_FALSE(std::filesystem::exists(userFolder("alice")));
    EXPECT_EQ(templateSlots(), std::vector<size_t>{6});
    EXPECT_EQ(files("bob"), names{"0"});
    EXPECT_EQ(list("alice"), names{});
}

TEST_F(fingerListTest, DeletingAllOfAUserWithoutValidFingersKeepsTheFolder) {
    putRecord("alice", "0", indexRecordBytes(kOtherSerial, "elsewhere", 3));
    // Fills the slot the foreign record names. If the serial were not compared, the record would
    // count as a finger, and both the folder and this template would be deleted.
    ASSERT_TRUE(m_engine->setTemplate(3, 1));
    startWith(R"(, "sn_binding": 1)");
    EXPECT_EQ(deleteAll("alice"), "OK");
    EXPECT_EQ(files("alice"), names{"0"});
    EXPECT_EQ(templateSlots(), std::vector<size_t>{3});
    EXPECT_EQ(deleteAll("nobody"), "OK");
}

TEST_F(fingerListTest, RenamingChangesOnlyTheNameField) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    startWith();
    EXPECT_EQ(rename("alice", "left", "left thumb"), "OK");
    EXPECT_EQ(list("alice"), (names{"left thumb", "right"}));
    // Comparing the whole file with a freshly built record shows that the serial and slot are
    // unchanged and that nothing of the old name is left over.
    EXPECT_EQ(fileBytes(userFolder("alice") + "/0"), indexRecordBytes(moduleSerial(), "left thumb", 3));
}

TEST_F(fingerListTest, RenamingToAnEmptyNameIsRefused) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    startWith();
    // An empty name would end the listing at that finger.
    EXPECT_EQ(rename("alice", "left", ""), "ARGUMENTBAD");
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
}

TEST_F(fingerListTest, RenamingToANameInUseIsRefused) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    startWith();
    const std::string before = fileBytes(userFolder("alice") + "/0");
    EXPECT_EQ(rename("alice", "left", "right"), "IN_DATA_INVALID");
    // A finger's own present name counts as in use too, so renaming to it is refused and not
    // treated as a change without effect.
    EXPECT_EQ(rename("alice", "left", "left"), "IN_DATA_INVALID");
    EXPECT_EQ(fileBytes(userFolder("alice") + "/0"), before);
    EXPECT_EQ(rename("alice", "thumb", "index"), "OK") << "a name no file carries is no failure";
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
    // A name of 128 characters is refused as a bad argument, a different answer from the one for a
    // name in use.
    EXPECT_EQ(rename("alice", "left", std::string(128, 'n')), "ARGUMENTBAD");
    EXPECT_EQ(rename("alice", "left", ""), "ARGUMENTBAD");
    EXPECT_EQ(fileBytes(userFolder("alice") + "/0"), before);
}

TEST_F(fingerListTest, UnfitUserIdentifiersAreRefusedAndTouchNoFile) {
    putFinger("victim", "0", "left", 3);
    // What "..", "a/b" or "." would reach if they were used as given.
    putRecord("a", "0", indexRecordBytes(moduleSerial(), "nested", 4));
    std::filesystem::create_directories(storage() + "/a/b");
    // This is the file that ".." would lead to, one level above the storage folder. It names slot
    // 3, which is filled, so following the path would find a finger that looks valid.
    std::ofstream(m_rig->configDir() + "/0", std::ios::binary) << indexRecordBytes(moduleSerial(), "outside", 3);
    ASSERT_TRUE(m_engine->setTemplate(4, 4));
    const std::string before = fileBytes(userFolder("victim") + "/0");
    startWith();
    // An empty identifier would mean the storage folder itself, "../storage/victim" would come
    // back to an existing user, and 300 characters exceed the 255 bytes common Linux file systems
    // allow for a name.
    for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("../storage/victim"), std::string(300, 'u')}) {
        SCOPED_TRACE("userId \"" + id + "\"");
        EXPECT_EQ(list(id), names{"error: ARGUMENTBAD"});
        EXPECT_EQ(deleteName(id, "left"), "ARGUMENTBAD");
        EXPECT_EQ(deleteAll(id), "ARGUMENTBAD");
        EXPECT_EQ(rename(id, "left", "thumb"), "ARGUMENTBAD");
    }
    EXPECT_EQ(sortedNames(storage()), (names{"a", "victim"}));
    EXPECT_EQ(files("victim"), names{"0"});
    EXPECT_EQ(fileBytes(userFolder("victim") + "/0"), before);
    EXPECT_EQ(files("a"), (names{"0", "b"}));
    EXPECT_TRUE(std::filesystem::exists(m_rig->configDir() + "/0"));
    EXPECT_EQ(templateSlots(), (std::vector<size_t>{3, 4}));
}

TEST_F(fingerListTest, UserFolderThatIsALinkIsNotFollowed) {
    const std::string outside = m_rig->configDir() + "/outside";
    std::filesystem::create_directories(outside);
    const std::string record = indexRecordBytes(moduleSerial(), "left", 3);
    // The number 5 is chosen on purpose: a listing that followed the link would see a valid finger
    // and renumber the file to 0, so the unchanged name shows that nothing was touched.
    std::ofstream(outside + "/5", std::ios::binary) << record;
    ASSERT_TRUE(m_engine->setTemplate(3, 3));
    std::filesystem::create_directories(storage());
    ASSERT_EQ(::symlink(outside.c_str(), userFolder("mallory").c_str()), 0);
    startWith();
    // rfind with position 0 looks only at the start of the text, so a result other than npos means
    // that the entry begins with "error: ".
    EXPECT_NE(list("mallory").front().rfind("error: ", 0), std::string::npos);
    EXPECT_NE(deleteName("mallory", "left"), "OK");
    EXPECT_NE(deleteAll("mallory"), "OK");
    EXPECT_NE(rename("mallory", "left", "thumb"), "OK");
    EXPECT_EQ(sortedNames(outside), names{"5"});
    EXPECT_EQ(fileBytes(outside + "/5"), record);
    EXPECT_EQ(templateSlots(), std::vector<size_t>{3});
}

TEST_F(fingerListTest, AnotherClientsFingerCallsAreRefusedWhileTheDeviceIsOpen) {
    putFinger("alice", "0", "left", 3);
    startWith();
    ASSERT_EQ(answer("openDevice", g_variant_new("(i)", 0)), "OK");
    // A second connection to the same bus, so the daemon sees a different client from the one that
    // opened the device.
    busClient other(m_rig->busAddress());
    ASSERT_TRUE(other.ok());
    auto otherAnswer = [&](const char* method, GVariant* parameters) {
        callResult reply = other.call(method, parameters);
        return reply.ok() ? std::string("OK") : reply.errorMessage;
    };
    EXPECT_EQ(otherAnswer("listfingers", g_variant_new("(s)", "alice")), "DEV_BUSY");
    EXPECT_EQ(otherAnswer("deleteFingerByName", g_variant_new("(ss)", "alice", "left")), "DEV_BUSY");
    EXPECT_EQ(otherAnswer("deleteAllFeatureByUserId", g_variant_new("(s)", "alice")), "DEV_BUSY");
    EXPECT_EQ(otherAnswer("renamefingerName", g_variant_new("(sss)", "alice", "left", "x")), "DEV_BUSY");
    EXPECT_EQ(files("alice"), names{"0"});
    EXPECT_EQ(templateSlots(), std::vector<size_t>{3});
    EXPECT_EQ(list("alice"), names{"left"}) << "the client that opened the device is served";
}

// A module list that cannot be read must not make every record look stale.
TEST_F(fingerListTest, ModuleListThatCannotBeReadDeletesNothing) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    startWith();
    // Repeated so often that the fault still stands for each of the four calls below; clearFaults
    // ends it before the last listing, which shows that records and templates are still matched.
    m_engine->injectFault(modulesim::Fault::withStatus(modulesim::FingerEngine::kRefused)
                              .on(kIndexTableCommand)
                              .repeat(100));
    EXPECT_NE(list("alice").front().rfind("error: ", 0), std::string::npos);
    EXPECT_NE(deleteName("alice", "left"), "OK");
    EXPECT_NE(deleteAll("alice"), "OK");
    EXPECT_NE(rename("alice", "left", "thumb"), "OK");
    m_engine->clearFaults();
    EXPECT_EQ(files("alice"), (names{"0", "1"}));
    EXPECT_EQ(templateSlots(), (std::vector<size_t>{3, 4}));
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
}

// A module with more template slots than the service reads at once.
class fingerListLargeModuleTest : public fingerListTest {
protected:
    // Makes room for the 101 templates the test below needs.
    void adjustModule(modulesim::ModuleConfig& config) override { config.slots = 128; }
};

TEST_F(fingerListLargeModuleTest, ModuleHoldingMoreThanAHundredTemplatesFailsTheReconciliation) {
    putFinger("alice", "0", "left", 3);
    // Fills the slots 10 to 109, which are 100 templates; with slot 3 the module holds 101, one
    // more than is read at once.
    for (uint32_t slot = 10; slot < 110; ++slot) ASSERT_TRUE(m_engine->setTemplate(slot, slot));
    startWith();
    // The library's own code for a list longer than the room given.
    EXPECT_EQ(list("alice"), names{"error: unknown error type"});
    EXPECT_EQ(files("alice"), names{"0"});
    EXPECT_NE(deleteAll("alice"), "OK");
    EXPECT_EQ(files("alice"), names{"0"});
}

TEST_F(fingerListTest, ListingTakesAtMostAHundredValidRecords) {
    // Copies of one record all match the same template.
    putFinger("alice", "0", "left", 3);
    // One template serves all the copies, so the module's own list stays at a single entry and
    // only the number of records can reach the limit.
    const std::string copy = indexRecordBytes(moduleSerial(), "copy", 3);
    for (int file = 1; file <= 100; ++file) putRecord("alice", std::to_string(file), copy);
    startWith();
    EXPECT_EQ(list("alice").front().rfind("error: ", 0), 0u);
    EXPECT_EQ(files("alice").size(), 101u) << "a refused listing deletes nothing";

    // Files 0 to 100 were 101 records; without the last one there are exactly 100, the largest
    // number that is still listed.
    std::filesystem::remove(userFolder("alice") + "/100");
    const names listed = list("alice");
    ASSERT_EQ(listed.size(), 100u);
    EXPECT_EQ(listed.front(), "left");
    EXPECT_EQ(listed.back(), "copy");
}

TEST_F(fingerListTest, FailedTemplateDeletionIsReportedAfterTheFileIsDeleted) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    startWith();
    ASSERT_EQ(list("alice"), (names{"left", "right"}));
    // Set after a listing that succeeded, so the failures below come from the refused template
    // deletion and not from the records.
    m_engine->injectFault(modulesim::Fault::withStatus(modulesim::FingerEngine::kStorageError)
                              .on(kDeleteTemplatesCommand)
                              .repeat(100));
    EXPECT_NE(deleteName("alice", "left"), "OK");
    EXPECT_EQ(files("alice"), names{"1"}) << "the file is deleted although the module refused";
    EXPECT_EQ(templateSlots(), (std::vector<size_t>{3, 4}));

    // Only "right" still has a file here. The call reports the module's refusal, but the folder is
    // gone and both templates remain.
    EXPECT_NE(deleteAll("alice"), "OK");
    EXPECT_FALSE(std::filesystem::exists(userFolder("alice"))) << "the folder is removed all the same";
    m_engine->clearFaults();
}

TEST_F(fingerListTest, FolderThatCannotBeRemovedIsOnlyLoggedOnceEveryFingerIsDeleted) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    // Entries other than files and folders stay, and so does the folder.
    ASSERT_EQ(::mkfifo((userFolder("alice") + "/pipe").c_str(), 0600), 0);
    startWith();
    EXPECT_EQ(deleteAll("alice"), "OK");
    // Both records are gone and only the pipe is left. The reply is still OK, because no finger
    // remains.
    EXPECT_EQ(files("alice"), names{"pipe"});
    EXPECT_EQ(templateSlots(), std::vector<size_t>{});
}

// A record file that is a mount point in the daemon's view cannot be removed
// or replaced (EBUSY), and a folder mounted read-only takes no change (EROFS):
// the mounts are made in this process's own mount namespace before the daemon
// starts, and the daemon's namespace copies them.
class fingerListPinnedFileTest : public fingerListTest {
protected:
    void readOnly(const std::string& user) {
        // The skip leaves this helper only, so the calling test has to ask IsSkipped() before it
        // goes on.
        if (!enterPrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
        const std::string folder = userFolder(user);
        ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
        // Noted between the two mounts, so that TearDown also undoes the first one when the second
        // fails.
        m_pinned.push_back(folder);
        // A bind mount does not take the read-only flag when it is first made; a remount of it is
        // needed to set it.
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }
    // Binds a copy over the record file, so the daemon reads the same bytes at a path it can
    // neither unlink nor replace. The copy is taken from the record, which must exist by then, and
    // lies outside the storage folder, where it cannot pass for a user's entry.
    void pin(const std::string& user, const std::string& file) {
        if (!enterPrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
        const std::string path = userFolder(user) + "/" + file;
        const std::string copy = m_rig->configDir() + "/pinned-" + user + "-" + file;
        std::filesystem::copy_file(path, copy);
        ASSERT_EQ(::mount(copy.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
        m_pinned.push_back(path);
    }
    // The mounts are detached after the base's tear-down. MNT_DETACH takes a mount out of the tree
    // at once, even when something still uses it.
    void TearDown() override {
        fingerListTest::TearDown();
        for (const std::string& path : m_pinned) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::vector<std::string> m_pinned;
};

TEST_F(fingerListPinnedFileTest, FileThatCannotBeDeletedKeepsItsTemplate) {
    putFinger("alice", "0", "left", 3);
    // The same name twice, so that one call meets both a file it cannot delete and one it can. The
    // failure is reported, and slot 5 goes while slot 3 stays.
    putFinger("alice", "1", "left", 5);
    pin("alice", "0");
    if (IsSkipped()) return;
    startWith();
    EXPECT_EQ(deleteName("alice", "left"), "UNKOWN");
    EXPECT_EQ(files("alice"), names{"0"}) << "the other file is deleted all the same";
    EXPECT_EQ(templateSlots(), std::vector<size_t>{3}) << "only the deleted file's template goes";
    EXPECT_EQ(list("alice"), names{"left"});
}

TEST_F(fingerListPinnedFileTest, DeletionsOnReadOnlyStorageKeepEveryFileWithItsTemplate) {
    putFinger("alice", "0", "left", 3);
    putFinger("alice", "1", "right", 4);
    readOnly("alice");
    // The helper can also end in a failed assertion, which likewise returns only from the helper,
    // so both outcomes are asked for.
    if (IsSkipped() || HasFatalFailure()) return;
    startWith();
    EXPECT_EQ(deleteName("alice", "left"), "UNKOWN");
    EXPECT_EQ(deleteAll("alice"), "UNKOWN");
    EXPECT_EQ(files("alice"), (names{"0", "1"}));
    EXPECT_EQ(templateSlots(), (std::vector<size_t>{3, 4}));
    // The files are already numbered 0 and 1 and none is stale, so this listing has nothing to
    // change and works on read-only storage.
    EXPECT_EQ(list("alice"), (names{"left", "right"}));
}

TEST_F(fingerListPinnedFileTest, RenameThatCannotBeWrittenIsReported) {
    putFinger("alice", "0", "left", 3);
    const std::string before = fileBytes(userFolder("alice") + "/0");
    pin("alice", "0");
    if (IsSkipped()) return;
    startWith();
    // A rename that cannot be stored has an answer of its own, unlike the failed deletions above.
    // The old record must stay whole, with no part of the new name in it.
    EXPECT_EQ(rename("alice", "left", "thumb"), "DEV_STORAGE_ERROR");
    EXPECT_EQ(fileBytes(userFolder("alice") + "/0"), before);
    EXPECT_EQ(list("alice"), names{"left"});
}

}  // namespace
}  // namespace e2e
