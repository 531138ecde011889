// The library settings file: its text read as a whole, taken only from a
// file that root alone can read and write in folders that root alone can
// change, every implementer-supplied value reachable by its name, and a
// refusal logged with its reason (a line by its number) without the value. Reading the file at the library's first use is tested end to end
// (tests/e2e), where a fresh process meets the file at its fixed place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "APIs/FPAPI/SecureConnectionSettings.h"
#include "COSCommon.h"
#include "DeviceIo/CommUtility/SettingsFile.h"
#include "LibrarySettings.h"
#include "support/DevelopmentSettings.h"
#include "support/RootOnlyDir.h"
#include "support/SyslogCapture.h"

namespace {

using settings_file::Parsed;

// Two lower-case digits a byte, the high half first: 0x5A becomes "5a". The tests compare these
// texts directly, so the case of the digits matters.
std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// The size counts bytes, so the text is twice as long: Filled(4, 0x02) gives "02020202".
std::string Filled(size_t bytes, uint8_t fill) {
    std::vector<uint8_t> value(bytes, fill);
    return Hex(value.data(), value.size());
}

// Reads the file in binary to its end. A file that cannot be opened gives an empty vector and no
// error, so a caller that depends on the content has to check for that.
std::vector<uint8_t> ReadKeyFile(const char* name) {
    std::ifstream file(std::string(M7081_KEYS_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string PlatformTag() {
    // The local holds the tag's buffer until the string has copied it. The length comes from the
    // constant, so the tag needs no terminating zero.
    const commcrypto::WipedBytes tag = DevAPI_DulkDisk::authPlatformTag();
    return std::string(reinterpret_cast<const char*>(tag.get()), DevAPI_DulkDisk::kPlatformTagChars);
}

std::string VendorTag() {
    const commcrypto::WipedBytes tag = DevAPI_DulkDisk::authVendorTag();
    return std::string(reinterpret_cast<const char*>(tag.get()), DevAPI_DulkDisk::kVendorTagChars);
}

// The settings are read through static accessors and shared by the whole process. A test that
// loads values has to put them back, or they would show up in the next case.
void RestoreAll() {
    settingstest::RestoreDevelopmentValues();
}

TEST(SettingsText, Table) {
    const std::string key = Filled(64, 0x11);
    // badLine counts from 1 and is 0 when the text is accepted. The settings in present stand in
    // the order of their enum values, because the loop below collects them by index.
    struct Case {
        const char* what;
        std::string text;
        uint32_t expected;
        size_t badLine;
        std::vector<settings_file::Setting> present;
    };
    const Case cases[] = {
        {"empty", "", OK, 0, {}},
        {"comments, blanks, spaces and CRLF", "# keys\n\n \t module_public_key\t=  " + key + " \r\n# end", OK, 0,
         {settings_file::kModulePublicKey}},
        {"old disk names", "safedisk=" + Filled(32, 1) + "\nauth1=" + Filled(32, 2), OK, 0,
         {settings_file::kDiskSafeDiskKey, settings_file::kDiskAuthKey1}},
        {"certificate by path", "secure_ca1 = /etc/kvz/m7081/ca1.der\nsecure_ca2 = 3000", OK, 0,
         {settings_file::kSecureCA1, settings_file::kSecureCA2}},
        {"upper-case digits", "dulk_vendor_tag = " + std::string(20, 'A'), OK, 0, {settings_file::kDulkVendorTag}},
        {"unknown name", "\nmodule_key = " + key, IN_DATA_INVALID, 2, {}},
        {"no equals", "module_public_key " + key, IN_DATA_INVALID, 1, {}},
        {"empty value", "module_public_key =", IN_DATA_INVALID, 1, {}},
        {"one digit short", "module_public_key = " + key.substr(1), IN_DATA_INVALID, 1, {}},
        {"one byte long", "module_public_key = " + key + "00", IN_DATA_INVALID, 1, {}},
        {"not hex", "module_loader_guard = 0g000000", IN_DATA_INVALID, 1, {}},
        {"given twice", "auth0 = " + Filled(32, 1) + "\n#\ndisk_auth_key0 = " + Filled(32, 2), IN_DATA_INVALID, 3, {}},
        {"path for a key", "disk_dulk_key = /etc/kvz/m7081/dulk.key", IN_DATA_INVALID, 1, {}},
        {"relative certificate path", "secure_ca1 = ca1.der", IN_DATA_INVALID, 1, {}},
        {"good lines before a bad one", "module_public_key = " + key + "\nqoln_guard_block = 00", IN_DATA_INVALID, 2,
         {}},
    };
    for (const Case& c : cases) {
        Parsed parsed;
        // No case expects 99, so a 0 afterwards shows that parse sets the line number on success
        // too.
        size_t badLine = 99;
        EXPECT_EQ(settings_file::parse(c.text, &parsed, &badLine), c.expected) << c.what;
        EXPECT_EQ(badLine, c.badLine) << c.what;
        // Collected for refused texts as well: the last case has a good first line, and parse must
        // still hand over no value at all.
        std::vector<settings_file::Setting> present;
        for (size_t i = 0; i < settings_file::kSettingCount; ++i) {
            if (parsed.values[i].present()) present.push_back(static_cast<settings_file::Setting>(i));
        }
        EXPECT_EQ(present, c.present) << c.what;
    }
    // The table checks only which settings are present. This text checks what is stored: a
    // certificate path is kept as text, while hex digits become bytes.
    Parsed parsed;
    size_t badLine = 0;
    ASSERT_EQ(settings_file::parse("secure_ca1 = /a/b.der\nsecure_descramble_seed = 0102030405060708", &parsed,
                                   &badLine),
              OK);
    EXPECT_EQ(parsed.values[settings_file::kSecureCA1].path, "/a/b.der");
    const settings_file::Value& seed = parsed.values[settings_file::kSecureDescrambleSeed];
    // Asserted before the bytes are read, since Hex trusts the size it is given.
    ASSERT_EQ(seed.size, 8u);
    EXPECT_EQ(Hex(seed.bytes.get(), seed.size), "0102030405060708");
    // The value remembers its line. A certificate path passes parse and can still be refused when
    // the file is loaded, and the line must then be reported.
    EXPECT_EQ(seed.line, 2u);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder. The files
// in it are written, loaded and replaced by the test body.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Root is needed to own the files and to give them to another user with chown. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_EQ(geteuid(), 0u) << "the settings file checks need root";
        ASSERT_TRUE(root.problem().empty()) << root.problem();
    }
    // Runs even when an ASSERT has ended the body early, so loaded values do not reach the next
    // test.
    void TearDown() override { RestoreAll(); }
    // A file owned by root with the given mode.
    static void Write(const std::string& file, const std::string& text, mode_t mode = 0600) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its mode changes. The chmod then sets the exact bits, which the umask
        // could have cut down at creation.
        std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }
    // Every folder on the way is root's and writable by nobody else.
    m7081test::RootOnlyDir root;
    // Members are initialised in the order of their declaration: dir needs root, and the three
    // names below need dir. Moving one up would read a string that is not built yet.
    std::string dir = root.path();
    std::string path = dir + "/library.keys";
    std::string link = dir + "/link.keys";
    std::string der = dir + "/ca.der";
};

TEST_F(SettingsFileTest, TakenRefusedOrDefaulted) {
    const ModuleSettings::PublicKey devKey = ModuleSettings::kDefaultPublicKey;
    // Has to differ from the development key, or a taken file and a refused one would look the
    // same.
    const std::vector<uint8_t> otherKey(64, 0x6B);
    const std::string good = "# deployment\nmodule_public_key = " + Hex(otherKey.data(), otherKey.size()) + "\n";
    // The file is made by prepare just before the load, because most cases reuse the same path
    // with another mode, owner or kind. The target is a pointer so that the link case can load a
    // different name.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const std::string* target;
        uint32_t expected;
        bool taken;
    };
    // Modes 0600 and 0400 pass; one read or write bit for the group or others is enough for a
    // refusal. The link points to a file that would pass, so the link itself is the cause. The
    // long file ends in a run of '#', which is a valid comment, so only its length can be refused.
    // A missing file has its own code, which lets a caller tell it from a refused one.
    const Case cases[] = {
        {"root only", [&] { Write(path, good); }, &path, OK, true},
        {"read-only for root", [&] { Write(path, good, 0400); }, &path, OK, true},
        {"readable by the group", [&] { Write(path, good, 0640); }, &path, PERMISSION_INVALID, false},
        {"readable by others", [&] { Write(path, good, 0604); }, &path, PERMISSION_INVALID, false},
        {"writable by the group", [&] { Write(path, good, 0620); }, &path, PERMISSION_INVALID, false},
        {"writable by others", [&] { Write(path, good, 0602); }, &path, PERMISSION_INVALID, false},
        {"owned by another user",
         [&] {
             Write(path, good);
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         },
         &path, PERMISSION_INVALID, false},
        {"a link to a good file",
         [&] {
             Write(path, good);
             ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
         },
         &link, PERMISSION_INVALID, false},
        {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, &path, PERMISSION_INVALID, false},
        {"missing", [] {}, &path, FILE_NOT_FOUND, false},
        {"a bad line after a good one", [&] { Write(path, good + "module_loader_guard = 00\n"); }, &path,
         IN_DATA_INVALID, false},
        {"too long", [&] { Write(path, good + std::string(settings_file::kMaxFileBytes, '#')); }, &path,
         IN_DATA_INVALID, false},
    };
    for (const Case& c : cases) {
        c.prepare();
        EXPECT_EQ(LibrarySettings::loadFile(c.target->c_str()), c.expected) << c.what;
        // Read through the public accessor, so the check covers what the library would use. After
        // a refusal it must be the development key, even if the good line came first.
        const ModuleSettings::PublicKey now = ModuleSettings::modulePublicKey();
        EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.end()),
                  c.taken ? otherKey : std::vector<uint8_t>(devKey.begin(), devKey.end()))
            << c.what;
        // Nothing else moved: a missing setting keeps its development value.
        EXPECT_EQ(ModuleSettings::loaderGuard(), ModuleSettings::kDefaultLoaderGuard) << c.what;
        // Without this a key taken by one case would still be in force in the next and make a
        // refusal look like a success.
        RestoreAll();
        // The path may now be a file, a folder or nothing. A call that finds nothing to remove
        // just fails, and the results are ignored on purpose.
        std::remove(link.c_str());
        std::remove(path.c_str());
        rmdir(path.c_str());
    }
    EXPECT_EQ(LibrarySettings::loadFile(nullptr), ARGUMENTBAD);
}

TEST_F(SettingsFileTest, RefusalNamesTheLineNeverTheValue) {
    // The log is half of what is tested here, so without a way to capture it the test is skipped
    // with the reason.
    if (auto why = m7081test::SyslogCaptureUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string secret = Filled(32, 0x5A);
    // The first line is good: 32 bytes for a 32-byte key. The third gives the same 32 bytes to a
    // setting of 128, so it is the bad one. With the value on both lines, a leak of either would
    // be found.
    Write(path, "disk_dulk_key = " + secret + "\n\nqoln_guard_block = " + secret + "\n");
    std::vector<m7081test::SyslogRecord> records;
    size_t badLine = 0;
    ASSERT_TRUE(m7081test::CaptureSyslog(
        [&] { EXPECT_EQ(LibrarySettings::loadFile(path.c_str(), &badLine), IN_DATA_INVALID); }, &records));
    EXPECT_EQ(badLine, 3u);
    // The good first line must not have been taken either.
    EXPECT_EQ(DiskChannelSettings::dulkKey(), DiskChannelSettings::kDefaultDulkKey);
    bool named = false;
    for (const m7081test::SyslogRecord& record : records) {
        // Two neighbouring bytes of the value are enough to fail, so a shortened value in the log
        // is caught too. All captured records are searched, not just the refusal.
        EXPECT_EQ(record.raw.find("5a5a"), std::string::npos) << record.raw;
        // The line number and the file's path have to stand in the same record; two records with
        // one each would not do.
        if (record.message.find("line 3") != std::string::npos &&
            record.message.find(path) != std::string::npos)
            named = true;
    }
    EXPECT_TRUE(named) << "no record names the bad line";
}

TEST_F(SettingsFileTest, EverySettingByItsName) {
    // The certificates go in crossed: ca2 by its path as secure_ca1, ca1 as hex digits as
    // secure_ca2. This covers both ways to give one and shows a mix-up of the two slots.
    const std::vector<uint8_t> ca2 = ReadKeyFile("secure-ca2.der");
    ASSERT_FALSE(ca2.empty());
    // A certificate is public: its file may be readable, but only root may write it.
    Write(der, std::string(ca2.begin(), ca2.end()), 0644);
    const std::vector<uint8_t> ca1 = ReadKeyFile("secure-ca1.der");
    // Each filled value has its own byte, counted by its place in the file, so a value stored
    // under the wrong setting shows. The numbers 5, 6, 12 and 13 are left out because certificates
    // and tags stand there.
    const std::string text = "module_public_key = " + Filled(64, 0x01) + "\nmodule_loader_guard = " +
                             Filled(4, 0x02) + "\nmodule_clear_guard = " + Filled(128, 0x03) +
                             "\nmodule_moh80_clear_guard = " + Filled(128, 0x04) +
                             "\nsecure_ca1 = " + der + "\nsecure_ca2 = " + Hex(ca1.data(), ca1.size()) +
                             "\nsecure_descramble_seed = " + Filled(8, 0x07) +
                             "\ndisk_safedisk_key = " + Filled(32, 0x08) + "\ndisk_dulk_key = " + Filled(32, 0x09) +
                             "\ndisk_auth_key0 = " + Filled(32, 0x0A) + "\ndisk_auth_key1 = " + Filled(32, 0x0B) +
                             "\ndulk_platform_tag = " + Hex(reinterpret_cast<const uint8_t*>("deployment-platfrm"), 18) +
                             "\ndulk_vendor_tag = " + Hex(reinterpret_cast<const uint8_t*>("vendor-tag"), 10) +
                             "\nqoln_guard_block = " + Filled(128, 0x0E) +
                             "\newallet_root_modulus = " + Filled(128, 0x0F) + "\n";
    // All settings must be at their development values before the load, which also shows that
    // earlier tests put theirs back. After the load none may be, so a new setting needs a line in
    // the text above, or the check for an empty list fails.
    ASSERT_EQ(LibrarySettings::atDevelopmentValue().size(), settings_file::kSettingCount);
    Write(path, text);
    ASSERT_EQ(LibrarySettings::loadFile(path.c_str()), OK);
    EXPECT_TRUE(LibrarySettings::atDevelopmentValue().empty());

    // The accessors return containers of different sizes; the lambda needs only data() and size()
    // and so serves them all.
    const auto hexOf = [](const auto& value) { return Hex(value.data(), value.size()); };
    EXPECT_EQ(hexOf(ModuleSettings::modulePublicKey()), Filled(64, 0x01));
    EXPECT_EQ(hexOf(ModuleSettings::loaderGuard()), Filled(4, 0x02));
    EXPECT_EQ(hexOf(ModuleSettings::clearGuard()), Filled(128, 0x03));
    EXPECT_EQ(hexOf(ModuleSettings::serialMOH80ClearGuard()), Filled(128, 0x04));
    EXPECT_EQ(SecureConnectionSettings::caCertificate1(), ca2);
    EXPECT_EQ(SecureConnectionSettings::caCertificate2(), ca1);
    EXPECT_EQ(hexOf(SecureConnectionSettings::descrambleSeed()), Filled(8, 0x07));
    EXPECT_EQ(hexOf(DiskChannelSettings::safeDiskKey()), Filled(32, 0x08));
    EXPECT_EQ(hexOf(DiskChannelSettings::dulkKey()), Filled(32, 0x09));
    EXPECT_EQ(hexOf(DiskChannelSettings::authKey(0)), Filled(32, 0x0A));
    EXPECT_EQ(hexOf(DiskChannelSettings::authKey(1)), Filled(32, 0x0B));
    EXPECT_EQ(PlatformTag(), "deployment-platfrm");
    EXPECT_EQ(VendorTag(), "vendor-tag");
    EXPECT_EQ(hexOf(DevAPI_FPDiskQOLN::guardBlock()), Filled(128, 0x0E));
    EXPECT_EQ(hexOf(EWalletSettings::rootModulus()), Filled(128, 0x0F));

    // One tag alone leaves the other as it was.
    RestoreAll();
    // Here the file names a single setting, so the count of development values below must drop by
    // exactly one.
    Write(path, "dulk_vendor_tag = " + Hex(reinterpret_cast<const uint8_t*>("vendor-tag"), 10));
    ASSERT_EQ(LibrarySettings::loadFile(path.c_str()), OK);
    EXPECT_EQ(PlatformTag(), DevAPI_DulkDisk::kDefaultPlatformTag);
    EXPECT_EQ(VendorTag(), "vendor-tag");
    EXPECT_EQ(LibrarySettings::atDevelopmentValue().size(), settings_file::kSettingCount - 1);
}

TEST_F(SettingsFileTest, CertificateFilesPassTheSameChecks) {
    const std::vector<uint8_t> ca1 = ReadKeyFile("secure-ca1.der");
    // Built from the range and not from a char pointer, so zero bytes inside the certificate are
    // kept.
    const std::string certificate(ca1.begin(), ca1.end());
    struct Case {
        const char* what;
        std::string derText;
        mode_t mode;
        uint32_t expected;
    };
    // Mode 0644 passes here although a settings file with it would be refused; a write bit for the
    // group or others is still refused. A single byte after the certificate also counts as bad.
    // The code is IN_DATA_INVALID even for a wrong mode, because what is refused is the settings
    // line that names the file.
    const Case cases[] = {
        {"root-owned, readable", certificate, 0644, OK},
        {"writable by the group", certificate, 0664, IN_DATA_INVALID},
        {"writable by others", certificate, 0646, IN_DATA_INVALID},
        {"not a certificate", "not a certificate", 0600, IN_DATA_INVALID},
        {"a certificate and more", certificate + "x", 0600, IN_DATA_INVALID},
        {"empty", "", 0600, IN_DATA_INVALID},
    };
    for (const Case& c : cases) {
        Write(der, c.derText, c.mode);
        Write(path, "secure_descramble_seed = " + Filled(8, 1) + "\nsecure_ca2 = " + der + "\n");
        size_t badLine = 0;
        EXPECT_EQ(LibrarySettings::loadFile(path.c_str(), &badLine), c.expected) << c.what;
        EXPECT_EQ(badLine, c.expected == OK ? 0u : 2u) << c.what;
        EXPECT_EQ(SecureConnectionSettings::caCertificate2() == ca1, c.expected == OK) << c.what;
        // Taken whole or not at all.
        EXPECT_EQ(SecureConnectionSettings::descrambleSeed() == SecureConnectionSettings::kDefaultSeed,
                  c.expected != OK)
            << c.what;
        RestoreAll();
    }
    // The last case left an empty file here. The good certificate is written again so that the
    // link is the only thing to refuse.
    Write(der, certificate, 0644);
    ASSERT_EQ(symlink(der.c_str(), link.c_str()), 0);
    Write(path, "secure_ca2 = " + link + "\n");
    EXPECT_EQ(LibrarySettings::loadFile(path.c_str()), IN_DATA_INVALID);
    // A missing certificate is bad data in the settings file. FILE_NOT_FOUND is kept for the
    // settings file itself.
    Write(path, "secure_ca2 = " + dir + "/missing.der\n");
    EXPECT_EQ(LibrarySettings::loadFile(path.c_str()), IN_DATA_INVALID);
}

// Every folder on the path counts, "/" included: a folder that anyone but
// root can change lets them swap the file, take it away or put a link in
// its place. The refusal names the folder and the mend.
TEST_F(SettingsFileTest, EveryFolderOnThePathIsRootsAlone) {
    const std::string sub = dir + "/sub";
    const std::string file = sub + "/library.keys";
    const std::string real = dir + "/real";
    // Lies outside the fixture's folder, so it has to be removed by name below. The process id
    // keeps two runs at the same time apart.
    const std::string tmpFile = "/tmp/m7081-settings-" + std::to_string(getpid()) + ".keys";
    const std::vector<uint8_t> otherKey(64, 0x6B);
    const std::string good = "module_public_key = " + Hex(otherKey.data(), otherKey.size()) + "\n";
    // Makes the folder and then sets its mode with chmod, since the mode given to mkdir is cut by
    // the umask. An ASSERT in here leaves only the lambda; the case goes on and fails at its own
    // checks.
    const auto folder = [&](mode_t mode, uid_t owner = 0) {
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        ASSERT_EQ(chmod(sub.c_str(), mode), 0);
        ASSERT_EQ(chown(sub.c_str(), owner, owner), 0);
    };
    // An empty logged text means that no record is looked for, as with the accepted cases and the
    // missing folder.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const std::string* target;
        uint32_t expected;
        std::string logged;  // a text of the refusal's record
    };
    // The file is good wherever one is written, so the folder decides. The sticky bit does not
    // help: 01777 is refused like 0757. In a user's folder the missing file gives
    // PERMISSION_INVALID, not FILE_NOT_FOUND, so the folder is judged before the file is looked
    // for. The last case expects /tmp to have the usual mode 1777.
    const Case cases[] = {
        {"root's, 0755", [&] { folder(0755); Write(file, good); }, &file, OK, ""},
        {"root's, 0700", [&] { folder(0700); Write(file, good); }, &file, OK, ""},
        {"writable by the group", [&] { folder(0775); Write(file, good); }, &file, PERMISSION_INVALID,
         "folder " + sub + " mode 0775: run chmod go-w " + sub},
        {"writable by others", [&] { folder(0757); Write(file, good); }, &file, PERMISSION_INVALID,
         "folder " + sub + " mode 0757"},
        {"writable by others, sticky", [&] { folder(01777); Write(file, good); }, &file, PERMISSION_INVALID,
         "folder " + sub + " mode 1777"},
        {"owned by a user", [&] { folder(0755, 65534); Write(file, good); }, &file, PERMISSION_INVALID,
         "folder " + sub + " owned by uid 65534: run chown root " + sub},
        {"a user's folder without the file", [&] { folder(0755, 65534); }, &file, PERMISSION_INVALID,
         "owned by uid 65534"},
        {"a link to a root folder",
         [&] {
             ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
             Write(real + "/library.keys", good);
             ASSERT_EQ(symlink(real.c_str(), sub.c_str()), 0);
         },
         &file, PERMISSION_INVALID, "folder " + sub + " is a link or not a folder"},
        {"a file in a folder's place", [&] { Write(sub, good); }, &file, PERMISSION_INVALID, "not a folder"},
        {"no folder", [] {}, &file, FILE_NOT_FOUND, ""},
        {"a root file in /tmp", [&] { Write(tmpFile, good); }, &tmpFile, PERMISSION_INVALID, "folder /tmp mode 1777"},
    };
    // Without a way to capture the log the cases still run; only the checks of the record's text
    // are left out.
    const bool capture = m7081test::SyslogCaptureUnavailable().empty();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Declared outside because the captured lambda returns nothing; it passes the result out
        // by reference.
        uint32_t rc = 0;
        std::vector<m7081test::SyslogRecord> records;
        if (capture) {
            ASSERT_TRUE(m7081test::CaptureSyslog([&] { rc = LibrarySettings::loadFile(c.target->c_str()); },
                                                 &records));
        } else {
            rc = LibrarySettings::loadFile(c.target->c_str());
        }
        EXPECT_EQ(rc, c.expected);
        const ModuleSettings::PublicKey now = ModuleSettings::modulePublicKey();
        EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.end()) == otherKey, c.expected == OK);
        if (capture && !c.logged.empty()) {
            // Counts the records that hold the refusal, the file and the reason together. The
            // count must be exactly one: the refusal is neither split over several records nor
            // logged twice.
            size_t named = 0;
            for (const m7081test::SyslogRecord& record : records) {
                if (record.message.find("refused: ") != std::string::npos &&
                    record.message.find(*c.target) != std::string::npos &&
                    record.message.find(c.logged) != std::string::npos)
                    ++named;
            }
            EXPECT_EQ(named, 1u) << "no one record names the file and \"" << c.logged << "\"";
        }
        RestoreAll();
        std::error_code ec;
        // Where sub is a link, remove_all takes away the link and not its target, so real is
        // listed as well. With the error code, a failed removal does not throw.
        for (const std::string& name : {sub, real, tmpFile}) std::filesystem::remove_all(name, ec);
    }
}

// A certificate named by its path passes the same folder checks.
TEST_F(SettingsFileTest, EveryFolderOnACertificatePathIsRootsAlone) {
    const std::vector<uint8_t> ca1 = ReadKeyFile("secure-ca1.der");
    const std::string certificate(ca1.begin(), ca1.end());
    const std::string certs = dir + "/certs";
    const std::string real = dir + "/real";
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool linked;  // certs is a link to a root folder holding the file
        uint32_t expected;
    };
    // The same kinds of folder as in the test above, but the code is IN_DATA_INVALID, as for other
    // certificates that are refused. The settings file itself lies in the fixture's own folder, so
    // it gives no cause for a refusal.
    const Case cases[] = {
        {"root's folder", 0755, 0, false, OK},
        {"writable by others", 0777, 0, false, IN_DATA_INVALID},
        {"writable by the group", 0775, 0, false, IN_DATA_INVALID},
        {"owned by a user", 0755, 65534, false, IN_DATA_INVALID},
        {"a link to a root folder", 0755, 0, true, IN_DATA_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The real folder gets the mode, the owner and the certificate. In the linked case certs
        // is only a link to it, so the settings text names certs/ca.der in all cases.
        const std::string holder = c.linked ? real : certs;
        ASSERT_EQ(mkdir(holder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(holder.c_str(), c.mode), 0);
        ASSERT_EQ(chown(holder.c_str(), c.owner, c.owner), 0);
        Write(holder + "/ca.der", certificate, 0644);
        if (c.linked) {
            ASSERT_EQ(symlink(real.c_str(), certs.c_str()), 0);
        }
        Write(path, "secure_descramble_seed = " + Filled(8, 1) + "\n\nsecure_ca2 = " + certs + "/ca.der\n");
        size_t badLine = 0;
        EXPECT_EQ(LibrarySettings::loadFile(path.c_str(), &badLine), c.expected);
        EXPECT_EQ(badLine, c.expected == OK ? 0u : 3u);
        EXPECT_EQ(SecureConnectionSettings::caCertificate2() == ca1, c.expected == OK);
        EXPECT_EQ(SecureConnectionSettings::descrambleSeed() == SecureConnectionSettings::kDefaultSeed,
                  c.expected != OK);
        RestoreAll();
        std::error_code ec;
        for (const std::string& name : {certs, real}) std::filesystem::remove_all(name, ec);
    }
}

}  // namespace
