// The parts of the fingerprint device that need no module: the claimer
// rules, the device context and the per-device settings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "devices/deviceConfig.h"
#include "devices/deviceManager.h"
#include "devices/fingerDevice.h"
#include "privateMounts.h"
#include "tempFolder.h"

namespace {

// Zeroes the whole element and copies at most one byte less than the name field holds, so the name
// ends in a zero byte even if it had to be cut.
_COSAPI_ENUM_ELEMENT element(const char* name, _COSAPI_COSTYPE cosType = 202) {
    _COSAPI_ENUM_ELEMENT e = {};
    e.cosType = cosType;
    std::strncpy(e.devName, name, sizeof(e.devName) - 1);
    return e;
}

// One step of a claimer scenario and the code it must give.
struct claimStep {
    enum { Claim, Unclaim, Check, Drop } op;
    const char* claimer;
    uint32_t expected;
    const char* storedAfter;  // null: no claimer stored
};

// One device goes through all steps and keeps its claimer from step to step, so their order is
// part of the test: moving or dropping one changes what the later ones must give.
TEST(fingerDeviceClaimer, RulesAsOneScenario) {
    _COSAPI_ENUM_ELEMENT e = element("0001:0002:00");
    fingerDevice device(&e);
    const claimStep steps[] = {
        {claimStep::Check, ":1.7", 0, nullptr},         // nobody holds it: anyone passes
        {claimStep::Unclaim, ":1.7", 0, nullptr},       // nothing to release
        {claimStep::Claim, nullptr, ARGUMENTBAD, nullptr},
        {claimStep::Check, nullptr, ARGUMENTBAD, nullptr},
        {claimStep::Unclaim, nullptr, ARGUMENTBAD, nullptr},
        {claimStep::Claim, ":1.7", 0, ":1.7"},
        {claimStep::Claim, ":1.7", 0, ":1.7"},          // the holder may claim again
        {claimStep::Check, ":1.7", 0, ":1.7"},
        {claimStep::Claim, ":1.8", DEV_BUSY, ":1.7"},
        {claimStep::Check, ":1.8", DEV_BUSY, ":1.7"},
        {claimStep::Check, ":1.70", DEV_BUSY, ":1.7"},  // whole names are compared
        {claimStep::Unclaim, ":1.8", DEV_BUSY, ":1.7"},
        {claimStep::Drop, ":1.8", 0, ":1.7"},           // another client leaving changes nothing
        {claimStep::Drop, ":1.7", 0, nullptr},          // the holder leaving frees the device
        {claimStep::Claim, ":1.8", 0, ":1.8"},
        {claimStep::Unclaim, ":1.8", 0, nullptr},
        {claimStep::Drop, ":1.8", 0, nullptr},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const claimStep& step = steps[i];
        uint32_t ret = 0;
        switch (step.op) {
        case claimStep::Claim: ret = device.claim(step.claimer); break;
        case claimStep::Unclaim: ret = device.unclaim(step.claimer); break;
        case claimStep::Check: ret = device.checkClaimer(step.claimer); break;
        case claimStep::Drop: ret = device.dropClaimer(step.claimer); break;
        }
        EXPECT_EQ(ret, step.expected) << "step " << i;
        if (step.storedAfter == nullptr) {
            EXPECT_EQ(device.claimer(), nullptr) << "step " << i;
        } else {
            // A missing claimer ends the scenario at once, because the later steps build on the
            // stored one.
            ASSERT_NE(device.claimer(), nullptr) << "step " << i;
            EXPECT_STREQ(device.claimer(), step.storedAfter) << "step " << i;
        }
    }
}

// The claimer belongs to the object and not to the name: both claims succeed although the names
// are equal. The inner block destroys both devices before a third with that name is made, which
// must still be able to claim.
TEST(fingerDeviceClaimer, DevicesWithTheSameNameShareLocksWithoutHarm) {
    _COSAPI_ENUM_ELEMENT e = element("0001:0002:00");
    {
        fingerDevice first(&e);
        fingerDevice second(&e);
        EXPECT_EQ(first.claim("a"), 0u);
        EXPECT_EQ(second.claim("b"), 0u);
    }
    fingerDevice again(&e);
    EXPECT_EQ(again.claim("c"), 0u);
}

// A null element leaves the device with a zeroed one, and disconnecting what was never connected
// succeeds.
TEST(fingerDeviceClaimer, EmptyDeviceIsNotConnected) {
    fingerDevice device(nullptr);
    EXPECT_FALSE(device.isConnected());
    EXPECT_EQ(device.element().cosType, 0u);
    EXPECT_EQ(device.element().devName[0], '\0');
    EXPECT_EQ(device.disconnect(), 0u);
}

TEST(fingerDeviceStatic, NullArgumentsAreRefused) {
    EXPECT_EQ(fingerDevice::enumDevice(nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(fingerDevice::getDeviceContext(nullptr), ARGUMENTBAD);
    fingerDevFeature feature = {};
    _COSAPI_DevInfo info = {};
    // Each call leaves out one pointer and gives the other, so neither refusal can hide behind the
    // other.
    EXPECT_EQ(fingerDevice::getFeature(202, nullptr, &feature), ARGUMENTBAD);
    EXPECT_EQ(fingerDevice::getFeature(202, &info, nullptr), ARGUMENTBAD);
    EXPECT_EQ(fingerDevice::printFPRecords(nullptr, 0), ARGUMENTBAD);
    EXPECT_EQ(deviceManager::getInstance()->getDevice(nullptr), ARGUMENTBAD);
}

// Covers a record that carries an index, one that carries bytes with their length, and one of a
// type that is neither. The last has a null data pointer and length 0, and printing still returns
// 0.
TEST(fingerDeviceStatic, PrintsEveryKindOfRecord) {
    uint8_t bytes[] = {0x00, 0x05, 0xAA, 0xBB};
    _COSAPI_FPRecord records[3] = {};
    records[0].type = kFPRecordIndex;
    records[0].index = 5;
    records[1].type = kFPRecordData;
    records[1].data = bytes;
    records[1].length = sizeof(bytes);
    records[2].type = 7;
    EXPECT_EQ(fingerDevice::printFPRecords(records, 3), 0u);
    // An array with a count of 0 is accepted, while the null pointer with the same count is
    // refused in the test above.
    EXPECT_EQ(fingerDevice::printFPRecords(records, 0), 0u);
}

// The device context and the feature record read the service's own file.
class fingerDeviceConfigured : public ::testing::Test {
protected:
    // Lays an empty file system of 1 MiB over /etc, so the configuration of the machine is neither
    // read nor overwritten. Where that is not possible the skip in SetUp also keeps the test body
    // from running.
    void SetUp() override {
        if (!mountTmpfs("/etc", 1 << 20)) GTEST_SKIP() << "no private mount namespace here";
        // The fresh mount hides whatever was in /etc, so the folder has to be made before a file
        // can be written there.
        std::filesystem::create_directories("/etc/kvz/m7081");
    }
    // Stores the text at the path the service reads and loads it into the shared instance, which
    // fingerDevice then consults. The settings stay there until the next load, so a test has to
    // call this before it asks for a context or a feature.
    void use(const char* text) {
        writeBytes(deviceConfig::kConfigPath, text);
        ASSERT_EQ(deviceConfig::getInstance()->loadConfig(1), 0u);
    }
};

TEST_F(fingerDeviceConfigured, ContextCarriesTheConfiguredSpeedAndEightNoneOne) {
    // usb_support_types can be left out because a serial type does not need it.
    use(R"({"hw_type": "uart_moc", "support_pids": [], "uart_baudrate": 115200, "uart_paths": [],
            "sn_binding": 0})");
    _cosDeviceContext context;
    // Fills the context with a value that is not zero, so a field that getDeviceContext does not
    // set cannot pass the checks for 0 and null by chance.
    std::memset(&context, 0xA5, sizeof(context));
    ASSERT_EQ(fingerDevice::getDeviceContext(&context), 0u);
    EXPECT_EQ(context.serialSettings.baudRate, 115200u);
    EXPECT_EQ(context.serialSettings.flowControl, 0);
    // These fields hold codes and not counts: by the name of the test, 3 here and the two zeros
    // below mean eight data bits, no parity and one stop bit.
    EXPECT_EQ(context.serialSettings.dataBits, 3);
    EXPECT_EQ(context.serialSettings.parity, 0);
    EXPECT_EQ(context.serialSettings.stopBits, 0);
    EXPECT_EQ(context.mode, 0u);
    EXPECT_EQ(context.operation, 0u);
    EXPECT_EQ(context.operationParam, nullptr);
    EXPECT_EQ(context.timeoutValid, 0);
    EXPECT_EQ(context.timeout, 0u);
    EXPECT_EQ(context.lunValid, 0);
}

// Asks twice with the same device data and different configurations, so any difference between the
// two features comes from the configuration.
TEST_F(fingerDeviceConfigured, FeatureTakesConfiguredValuesBeforeTheDevices) {
    _COSAPI_DevInfo info = {};
    info.productId = 0x7081;
    // 3 and 100 differ from the 10 and 20 configured further down, so each result shows which
    // source it came from.
    info.startEnrollIndex = 3;
    info.maxRecordCount = 100;

    // Leaves out the start id and the record count, so both must come from the device. The low
    // byte of 257 is 1 and turns the binding on; that of 256 is 0 and leaves verification off.
    use(R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
            "uart_paths": [], "sn_binding": 257, "record_is_vector": 1, "verify_before_enroll": 256})");
    fingerDevFeature feature = {};
    ASSERT_EQ(fingerDevice::getFeature(202, &info, &feature), 0u);
    EXPECT_EQ(feature.m_fpdata_type, kFPRecordData);
    EXPECT_EQ(feature.m_product_id, 0x7081);
    EXPECT_EQ(feature.m_start_enroll_id, 3u);
    EXPECT_EQ(feature.m_max_total_record_count, 100u);
    EXPECT_FALSE(feature.m_verify_before_enroll);
    EXPECT_TRUE(feature.m_sn_binding);

    // The second load replaces the first as a whole. record_is_vector is now absent and falls back
    // to off, so the type changes from data to index instead of keeping the earlier value.
    use(R"({"hw_type": "usb", "support_pids": [], "usb_support_types": [202], "uart_baudrate": 57600,
            "uart_paths": [], "sn_binding": 0, "start_enroll_id": 10, "max_total_record_count": 20})");
    ASSERT_EQ(fingerDevice::getFeature(202, &info, &feature), 0u);
    EXPECT_EQ(feature.m_fpdata_type, kFPRecordIndex);
    // The configured 10 and 20 win over the 3 and 100 that the device reports.
    EXPECT_EQ(feature.m_start_enroll_id, 10u);
    EXPECT_EQ(feature.m_max_total_record_count, 20u);
    EXPECT_FALSE(feature.m_sn_binding);
}

}  // namespace
