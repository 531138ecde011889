// The compiled-in module settings are the development key set the simulated
// modules hold, and they can be replaced as a whole only.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "APIs/DevAPI/ModuleSettings.h"
#include "sim/module/Bytes.h"
#include "sim/module/ModuleConfig.h"

namespace {

template <size_t N>
modulesim::Bytes bytesOf(const std::array<uint8_t, N>& value) {
    return modulesim::Bytes(value.begin(), value.end());
}

// Reads a key file from the simulator's key directory. An unreadable file is recorded as a failure
// and yields empty bytes, so the test goes on without touching an empty optional.
modulesim::Bytes keyFile(const char* name) {
    const std::optional<modulesim::Bytes> bytes =
        modulesim::readHexFile(modulesim::ModuleConfig::keysDir() + "/" + name);
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(modulesim::Bytes{});
}

TEST(ModuleSettings, DefaultsAreTheDevelopmentKeySet) {
    // The settings are static and outlive a test, so the defaults are put back before they are
    // compared.
    ModuleSettings::restoreDefaults();
    EXPECT_EQ(bytesOf(ModuleSettings::modulePublicKey()), keyFile("module-sm2-dev.pub.hex"));
    EXPECT_EQ(bytesOf(ModuleSettings::loaderGuard()), keyFile("module-loader-guard.hex"));
    EXPECT_EQ(bytesOf(ModuleSettings::clearGuard()), keyFile("module-clear-guard.hex"));
}

TEST(ModuleSettings, ReplacedOnlyWithAValueOfItsSize) {
    const modulesim::Bytes other = keyFile("module-sm2-other.pub.hex");
    ASSERT_EQ(other.size(), 64u);
    // One byte short, one byte long and null are each refused, and the comparison below shows that
    // none of them altered the stored key.
    EXPECT_FALSE(ModuleSettings::setModulePublicKey(other.data(), 63));
    EXPECT_FALSE(ModuleSettings::setModulePublicKey(other.data(), 65));
    EXPECT_FALSE(ModuleSettings::setModulePublicKey(nullptr, 64));
    EXPECT_EQ(ModuleSettings::modulePublicKey(), ModuleSettings::kDefaultPublicKey);
    ASSERT_TRUE(ModuleSettings::setModulePublicKey(other.data(), other.size()));
    EXPECT_EQ(bytesOf(ModuleSettings::modulePublicKey()), other);

    // The guard takes exactly 128 bytes: 127 is refused and 128 replaces it.
    const std::array<uint8_t, 128> block{};
    EXPECT_FALSE(ModuleSettings::setClearGuard(block.data(), 127));
    ASSERT_TRUE(ModuleSettings::setClearGuard(block.data(), block.size()));
    EXPECT_EQ(ModuleSettings::clearGuard(), block);

    // Puts back both values in one call, which also keeps the replacements from reaching later
    // tests.
    ModuleSettings::restoreDefaults();
    EXPECT_EQ(ModuleSettings::modulePublicKey(), ModuleSettings::kDefaultPublicKey);
    EXPECT_EQ(ModuleSettings::clearGuard(), ModuleSettings::kDefaultClearGuard);
}

}  // namespace
