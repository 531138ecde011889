// The secure disks' channel keys as settings: the development defaults
// match the simulated disks' keys, the key file is read only when root
// alone may write it and only when it is good as a whole, and exchanges
// made after a change use the new key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/BaseAPIEx/DiskChannelSettings.h"

namespace {

using Key = DiskChannelSettings::Key;

std::string KeyFileText(const char* name) {
    std::ifstream file(std::string(M7081_KEYS_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Hex(uint8_t fill) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", fill);
    std::string out;
    for (size_t i = 0; i < DiskChannelSettings::kKeyBytes; ++i) out += text;
    return out;
}

Key Filled(uint8_t fill) {
    Key key;
    key.fill(fill);
    return key;
}

class DiskChannel : public ::testing::Test {
protected:
    void TearDown() override {
        DiskChannelSettings::restoreDefaults();
        std::remove(path.c_str());
    }
    // A key file owned by root with the given mode.
    void Write(const std::string& text, mode_t mode = 0600) {
        std::ofstream(path, std::ios::trunc) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    std::string path = "/tmp/m7081-disk-channel-" + std::to_string(getpid()) + ".keys";
};

TEST_F(DiskChannel, DefaultsAreTheDisksDevelopmentKeys) {
    const Key safe = DiskChannelSettings::safeDiskKey();
    const Key dulk = DiskChannelSettings::dulkKey();
    EXPECT_EQ(std::string(safe.begin(), safe.end()), KeyFileText("disk-channel-safedisk.key"));
    EXPECT_EQ(std::string(dulk.begin(), dulk.end()), KeyFileText("disk-channel-dulk.key"));
    for (uint8_t c : safe) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    EXPECT_NE(safe, dulk);
    for (size_t i = 0; i < DiskChannelSettings::kAuthKeys; ++i) {
        const Key auth = DiskChannelSettings::authKey(i);
        EXPECT_EQ(std::string(auth.begin(), auth.end()), KeyFileText(("disk-auth-" + std::to_string(i) + ".key").c_str()));
    }
    EXPECT_NE(DiskChannelSettings::authKey(0), DiskChannelSettings::authKey(1));
}

TEST_F(DiskChannel, AuthenticationKeysFromTheKeyFile) {
    Write("auth1 = " + Hex(0x61) + "\nauth0 = " + Hex(0x60) + "\n");
    ASSERT_EQ(DiskChannelSettings::loadFile(path.c_str()), OK);
    EXPECT_EQ(DiskChannelSettings::authKey(0), Filled(0x60));
    EXPECT_EQ(DiskChannelSettings::authKey(1), Filled(0x61));
    EXPECT_EQ(DiskChannelSettings::safeDiskKey(), DiskChannelSettings::kDefaultSafeDiskKey);
    DiskChannelSettings::FileKeys keys;
    const std::string twice = "auth0 = " + Hex(0x11) + "\nauth0 = " + Hex(0x22);
    EXPECT_EQ(DiskChannelSettings::parse(twice.data(), twice.size(), &keys), IN_DATA_INVALID);
    DiskChannelSettings::restoreDefaults();
    EXPECT_EQ(DiskChannelSettings::authKey(1), DiskChannelSettings::kDefaultAuthKeys[1]);
}

TEST_F(DiskChannel, KeyFileTextTable) {
    struct Case {
        const char* what;
        std::string text;
        uint32_t expected;
        bool safe;
        bool dulk;
    };
    const Case cases[] = {
        {"both", "safedisk = " + Hex(0x11) + "\ndulk=" + Hex(0x22) + "\n", OK, true, true},
        {"one, comments and blanks", "# keys\n\n  dulk = " + Hex(0xAB) + "  \r\n", OK, false, true},
        {"empty", "", OK, false, false},
        {"unknown name", "other = " + Hex(0x11), IN_DATA_INVALID, false, false},
        {"short value", "dulk = " + Hex(0x11).substr(2), IN_DATA_INVALID, false, false},
        {"long value", "dulk = " + Hex(0x11) + "00", IN_DATA_INVALID, false, false},
        {"not hex", "dulk = " + std::string(64, 'g'), IN_DATA_INVALID, false, false},
        {"no equals", "dulk " + Hex(0x11), IN_DATA_INVALID, false, false},
        {"twice", "dulk = " + Hex(0x11) + "\ndulk = " + Hex(0x22), IN_DATA_INVALID, false, false},
    };
    for (const Case& c : cases) {
        DiskChannelSettings::FileKeys keys;
        EXPECT_EQ(DiskChannelSettings::parse(c.text.data(), c.text.size(), &keys), c.expected) << c.what;
        EXPECT_EQ(keys.safeDisk.has_value(), c.safe) << c.what;
        EXPECT_EQ(keys.dulk.has_value(), c.dulk) << c.what;
    }
    DiskChannelSettings::FileKeys keys;
    const std::string both = cases[0].text;
    ASSERT_EQ(DiskChannelSettings::parse(both.data(), both.size(), &keys), OK);
    EXPECT_EQ(*keys.safeDisk, Filled(0x11));
    EXPECT_EQ(*keys.dulk, Filled(0x22));
    EXPECT_EQ(DiskChannelSettings::parse(nullptr, 4, &keys), ARGUMENTBAD);
}

TEST_F(DiskChannel, RootOnlyFileReplacesTheKeys) {
    Write("safedisk = " + Hex(0x5C) + "\n");
    ASSERT_EQ(DiskChannelSettings::loadFile(path.c_str()), OK);
    EXPECT_EQ(DiskChannelSettings::safeDiskKey(), Filled(0x5C));
    EXPECT_EQ(DiskChannelSettings::dulkKey(), DiskChannelSettings::kDefaultDulkKey);
    // Exchanges made from now on hold the new key; DulkZQ takes the SafeDisk one.
    BaseAPIEx_SafeDisk safe;
    BaseAPIEx_DulkZQ zq;
    BaseAPIEx_Dulk dulk;
    EXPECT_EQ(Key(*reinterpret_cast<const Key*>(safe.m_cryptParam.m_key)), Filled(0x5C));
    EXPECT_EQ(Key(*reinterpret_cast<const Key*>(zq.m_cryptParam.m_key)), Filled(0x5C));
    EXPECT_EQ(Key(*reinterpret_cast<const Key*>(dulk.m_cryptParam.m_key)), DiskChannelSettings::kDefaultDulkKey);
    EXPECT_EQ(safe.m_cryptParam.m_ivLen, 0u);
    EXPECT_EQ(safe.m_cryptParam.m_cipherWord, 2u);
    EXPECT_EQ(safe.m_cryptParam.m_modeWord, 1u);
}

TEST_F(DiskChannel, UnfitFilesChangeNothing) {
    ASSERT_EQ(geteuid(), 0u) << "the key file checks need root";
    const std::string good = "dulk = " + Hex(0x66) + "\n";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        uint32_t expected;
    };
    const std::string link = path + ".link";
    const Case cases[] = {
        {"writable by the group", [&] { Write(good, 0620); }, PERMISSION_INVALID},
        {"writable by others", [&] { Write(good, 0602); }, PERMISSION_INVALID},
        {"owned by another user", [&] { Write(good); ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); },
         PERMISSION_INVALID},
        {"a link to a good file", [&] { Write(good); std::remove(link.c_str()); ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0); },
         PERMISSION_INVALID},
        {"missing", [&] { std::remove(path.c_str()); }, FILE_NOT_FOUND},
        {"malformed after a good line", [&] { Write(good + "dulk = 00\n"); }, IN_DATA_INVALID},
        {"too long", [&] { Write(good + std::string(DiskChannelSettings::kMaxFileBytes, '#')); }, IN_DATA_INVALID},
    };
    for (const Case& c : cases) {
        c.prepare();
        const std::string& target = std::string(c.what) == "a link to a good file" ? link : path;
        EXPECT_EQ(DiskChannelSettings::loadFile(target.c_str()), c.expected) << c.what;
        EXPECT_EQ(DiskChannelSettings::dulkKey(), DiskChannelSettings::kDefaultDulkKey) << c.what;
    }
    std::remove(link.c_str());
    EXPECT_EQ(DiskChannelSettings::loadFile(nullptr), ARGUMENTBAD);
    EXPECT_FALSE(DiskChannelSettings::setDulkKey(Filled(1).data(), 31));
    EXPECT_TRUE(DiskChannelSettings::setDulkKey(Filled(1).data(), 32));
    EXPECT_EQ(DiskChannelSettings::dulkKey(), Filled(1));
}

}  // namespace
