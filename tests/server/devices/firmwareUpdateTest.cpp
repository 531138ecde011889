// The parts of the firmware update that need no module: the version parser,
// the update decision, the table of built-in images and the refusals that
// come before any device is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "devices/deviceConfig.h"
#include "devices/firmwareImages.h"
#include "devices/firmwareUpdate.h"
#include "privateMounts.h"
#include "sim/module/LoaderEngine.h"
#include "tempFolder.h"

namespace {

struct versionCase {
    const char* text;
    bool parses;
    uint8_t a, b, c, d;
};

TEST(firmwareVersion, ParsesTheVersionText) {
    const std::string fifteen = "V" + std::string(14, '0') + "7.0.9_01|";  // a part of 15 characters
    const std::string sixteen = "V" + std::string(15, '0') + "7.0.9_01|";  // 16: too long for the work buffer
    const std::string longD = "V1.0.9_" + std::string(16, '0') + "1|";
    const std::string longC = "V1.0." + std::string(20, '9') + "_01|";
    const versionCase cases[] = {
        {"V1.0.9_01|", true, 1, 0, 9, 1},
        {"V3.0.61_01|", true, 3, 0, 61, 1},
        {"V3.0.61_01|build 7", true, 3, 0, 61, 1},  // what follows the bar is ignored
        {"X2.5.7_3|", true, 2, 5, 7, 3},            // any leading character
        {"V256.0.9_01|", true, 0, 0, 9, 1},         // low 8 bits only
        {"V1.0.265_01|", true, 1, 0, 9, 1},
        {"V 7.+8.-1_01|", true, 7, 8, 255, 1},      // blanks and a sign as "%u" takes them
        {"V1a.0.9_01|", true, 1, 0, 9, 1},          // reading stops at the first other character
        {fifteen.c_str(), true, 7, 0, 9, 1},
        {"V1.0.9_01", false, 0, 0, 0, 0},           // no bar
        {"V3.0.61", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"V", false, 0, 0, 0, 0},
        {"V.0.9_01|", false, 0, 0, 0, 0},           // empty parts
        {"V1..9_01|", false, 0, 0, 0, 0},
        {"V1.0._01|", false, 0, 0, 0, 0},
        {"V1.0.9_|", false, 0, 0, 0, 0},
        {"V1.0.9|01_", false, 0, 0, 0, 0},          // closing characters out of order
        {"Vx.0.9_01|", false, 0, 0, 0, 0},          // no number in a part
        {"V .0.9_01|", false, 0, 0, 0, 0},
        {sixteen.c_str(), false, 0, 0, 0, 0},
        {longC.c_str(), false, 0, 0, 0, 0},
        {longD.c_str(), false, 0, 0, 0, 0},
    };
    for (const versionCase& c : cases) {
        uint8_t a = 0xEE, b = 0xEE, cc = 0xEE, d = 0xEE;
        ASSERT_EQ(firmwareUpdate::parse_ver_string(c.text, &a, &b, &cc, &d), c.parses) << c.text;
        if (!c.parses) continue;
        EXPECT_EQ(a, c.a) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
        EXPECT_EQ(cc, c.c) << c.text;
        EXPECT_EQ(d, c.d) << c.text;
    }
}

TEST(firmwareVersion, NullArgumentsDoNotParse) {
    uint8_t a, b, c, d;
    EXPECT_FALSE(firmwareUpdate::parse_ver_string(nullptr, &a, &b, &c, &d));
    EXPECT_FALSE(firmwareUpdate::parse_ver_string("V1.0.9_01|", nullptr, &b, &c, &d));
    EXPECT_FALSE(firmwareUpdate::parse_ver_string("V1.0.9_01|", &a, &b, &c, nullptr));
}

struct decisionCase {
    const char* image;
    const char* device;
    bool update;
};

TEST(firmwareVersion, UpdateWhenABOrCDiffer) {
    const decisionCase cases[] = {
        {"V1.0.9_01|", "V1.0.9_01|", false},
        {"V1.0.9_01|", "V1.0.9_02|", false},   // d alone is ignored
        {"V1.0.9_01|", "V1.1.9_01|", true},    // a newer module gets the image all the same
        {"V1.0.9_01|", "V1.0.8_01|", true},
        {"V1.0.9_01|", "V0.0.9_01|", true},
        {"V3.0.61_01|", "V3.0.61_01", false},  // device text without the bar
        {"V3.0.61_01|", "", false},
        {"V3.0.61_01|", nullptr, false},
        {nullptr, "V3.0.61_01|", false},
        {"V1.0.9_01|", "V1.0.265_01|", false},  // equal in their low 8 bits
    };
    for (const decisionCase& c : cases) {
        EXPECT_EQ(firmwareUpdate::check_need_update(c.image, c.device), c.update)
            << (c.image ? c.image : "null") << " / " << (c.device ? c.device : "null");
    }
    EXPECT_FALSE(firmwareUpdate::get_update_fw_flag());
    firmwareUpdate::set_update_fw_flag();
    EXPECT_FALSE(firmwareUpdate::get_update_fw_flag());  // every connection checks again
}

TEST(firmwareTable, TwoImagesWithTheirModelsSizesAndVersions) {
    ASSERT_EQ(g_firmwares.size(), 2u);
    const firmwareEntry& kvz = g_firmwares[0];
    const firmwareEntry& zq = g_firmwares[1];
    EXPECT_EQ(kvz.cosTypes, (std::vector<_COSAPI_COSTYPE>{202, 204}));
    EXPECT_EQ(kvz.size, 247072u);
    EXPECT_STREQ(kvz.version, "V1.0.9_01|");
    EXPECT_EQ(kvz.image, g_firmware_data_kvz_7081);
    EXPECT_EQ(zq.cosTypes, (std::vector<_COSAPI_COSTYPE>{194, 185}));
    EXPECT_EQ(zq.size, 188464u);
    EXPECT_STREQ(zq.version, "V3.0.61_01|");
    EXPECT_EQ(zq.image, g_firmware_data_zq460);

    for (const firmwareEntry& entry : g_firmwares) {
        // The version a module reports once the image is in must be the
        // entry's, or the module would be updated at every connection.
        modulesim::Bytes image(entry.image, entry.image + entry.size);
        EXPECT_EQ(modulesim::LoaderEngine::versionInImage(image), std::optional<std::string>(entry.version));
        EXPECT_EQ(std::memcmp(entry.image, "M7081 DEV IMAGE", 16), 0);  // marked as a development image
    }
    EXPECT_EQ(firmwareUpdate::findEntry(204), &kvz);
    EXPECT_EQ(firmwareUpdate::findEntry(185), &zq);
    EXPECT_EQ(firmwareUpdate::findEntry(20), nullptr);
}

_COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cosType) {
    _COSAPI_ENUM_ELEMENT e = {};
    e.cosType = cosType;
    std::strncpy(e.devName, "0001:0002:00", sizeof(e.devName) - 1);
    return e;
}

class firmwareUpdateConfigured : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mountTmpfs("/etc", 1 << 20)) GTEST_SKIP() << "no private mount namespace here";
        std::filesystem::create_directories("/etc/kvz/m7081");
    }
    void use(const std::string& extra) {
        writeBytes(deviceConfig::kConfigPath,
                   R"({"hw_type": "uart_moc", "support_pids": [], "uart_baudrate": 57600,
                       "uart_paths": ["/dev/ttyS7"], "sn_binding": 0)" + extra + "}");
        ASSERT_EQ(deviceConfig::getInstance()->loadConfig(1), 0u);
    }
};

TEST_F(firmwareUpdateConfigured, SwitchedOffTouchesNothing) {
    use(R"(, "update_firmware_valid": 0, "loader_cos_types": [204])");
    _COSAPI_ENUM_ELEMENT e = element(20);
    EXPECT_EQ(firmwareUpdate::try_update_firmware(&e, nullptr), 0u);
    EXPECT_EQ(e.cosType, 20u);
    EXPECT_STREQ(e.devName, "0001:0002:00");
}

TEST_F(firmwareUpdateConfigured, ModuleWithoutImageFailsWithFileNotFound) {
    use(R"(, "update_firmware_valid": 1, "loader_cos_types": [204, 185])");
    _COSAPI_ENUM_ELEMENT e = element(20);  // the serial module has no image
    EXPECT_EQ(firmwareUpdate::try_update_firmware(&e, nullptr), FILE_NOT_FOUND);
    EXPECT_EQ(firmwareUpdate::try_update_firmware(nullptr, nullptr), ARGUMENTBAD);
}

TEST(firmwareUpdateMissingConfig, NoConfigurationIsReturnedUnchanged) {
    if (!mountTmpfs("/etc", 1 << 20)) GTEST_SKIP() << "no private mount namespace here";
    std::filesystem::remove(deviceConfig::kConfigPath);
    _COSAPI_ENUM_ELEMENT e = element(202);
    uint32_t expected = deviceConfig::getInstance()->loadConfig(1);
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(firmwareUpdate::try_update_firmware(&e, nullptr), expected);
}

}  // namespace
