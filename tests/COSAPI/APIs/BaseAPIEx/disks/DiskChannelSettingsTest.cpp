// The secure disks' channel keys as settings: the development defaults
// match the simulated disks' keys, the library settings file sets them by
// their names and by the names of the old disk key file, and exchanges made
// after a change use the new key. The file's own rules are tested with the
// library settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx_Dulk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "COSCommon.h"
#include "LibrarySettings.h"
#include "support/RootOnlyDir.h"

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
    void SetUp() override { ASSERT_TRUE(root.problem().empty()) << root.problem(); }
    void TearDown() override { DiskChannelSettings::restoreDefaults(); }
    // A key file owned by root with the given mode.
    void Write(const std::string& text, mode_t mode = 0600) {
        std::ofstream(path, std::ios::trunc) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // The library takes the file only from folders root alone can change.
    m7081test::RootOnlyDir root;
    std::string path = root.file("disk-channel.keys");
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
    // The names of the old disk key file still serve.
    Write("auth1 = " + Hex(0x61) + "\nauth0 = " + Hex(0x60) + "\n");
    ASSERT_EQ(LibrarySettings::loadFile(path.c_str()), OK);
    EXPECT_EQ(DiskChannelSettings::authKey(0), Filled(0x60));
    EXPECT_EQ(DiskChannelSettings::authKey(1), Filled(0x61));
    EXPECT_EQ(DiskChannelSettings::safeDiskKey(), DiskChannelSettings::kDefaultSafeDiskKey);
    Write("disk_auth_key0 = " + Hex(0x11) + "\nauth0 = " + Hex(0x22));
    EXPECT_EQ(LibrarySettings::loadFile(path.c_str()), IN_DATA_INVALID);
    EXPECT_EQ(DiskChannelSettings::authKey(0), Filled(0x60));
    DiskChannelSettings::restoreDefaults();
    EXPECT_EQ(DiskChannelSettings::authKey(1), DiskChannelSettings::kDefaultAuthKeys[1]);
}

TEST_F(DiskChannel, RootOnlyFileReplacesTheKeys) {
    Write("disk_safedisk_key = " + Hex(0x5C) + "\n");
    ASSERT_EQ(LibrarySettings::loadFile(path.c_str()), OK);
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

TEST_F(DiskChannel, ReplacedOnlyWithAKeyOfItsSize) {
    EXPECT_FALSE(DiskChannelSettings::setDulkKey(Filled(1).data(), 31));
    EXPECT_FALSE(DiskChannelSettings::setAuthKey(2, Filled(1).data(), 32));
    EXPECT_EQ(DiskChannelSettings::dulkKey(), DiskChannelSettings::kDefaultDulkKey);
    EXPECT_TRUE(DiskChannelSettings::setDulkKey(Filled(1).data(), 32));
    EXPECT_EQ(DiskChannelSettings::dulkKey(), Filled(1));
}

}  // namespace
