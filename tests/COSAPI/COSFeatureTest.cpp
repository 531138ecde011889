/*
 * Calls setFeatures with a COS type, version bytes and serial number bytes, then compares the
 * return code, the eleven feature flags and the customer code. A table covers the rules, and each
 * row gets a new object because flags from an earlier call stay set. The other tests cover refused
 * arguments, two calls in a row on one object, the COS types that isSerialCOSType accepts, and the
 * base class, whose setFeatures overloads answer NOT_SUPPORTED.
 */
#include "COSFeature.h"
#include "COSFeature_FPModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The flags feature1 ... feature11 as a string of '0' and '1'.
std::string flags(const COSFeature_FPModule& f) {
    // The order of this array fixes the order of the text, so the expected strings depend on it:
    // "11110100000" means features 1 to 4 and 6.
    const bool all[] = {f.feature1, f.feature2, f.feature3, f.feature4, f.feature5,  f.feature6,
                        f.feature7, f.feature8, f.feature9, f.feature10, f.feature11};
    std::string text;
    for (bool flag : all) {
        text += flag ? '1' : '0';
    }
    return text;
}

// The last 16 bytes of a serial number with the product digit at byte 6.
std::vector<uint8_t> info(char digit) {
    // With 'A' everywhere else, a rule that took the digit from another position would see 'A'
    // instead of the digit of the case.
    std::vector<uint8_t> bytes(16, 'A');
    bytes[6] = static_cast<uint8_t>(digit);
    return bytes;
}

// The customer code of a new object. Zero cannot stand for "none", since the first table row
// expects 0 as the code of a real match.
constexpr uint32_t kNone = COSFeature_FPModule::kNoCustomer;

struct FeatureCase {
    const char* what;
    uint32_t cosType;
    // The low half of byte 0 picks the family, and the last two of the four bytes form the version
    // number, high byte first. {0xF1, 0xFF, 0x01, 0x00} is therefore family 1 with version 256,
    // which passes the same thresholds as version 14.
    std::vector<uint8_t> version;
    // The number 0, unlike the character '0', marks a row whose rules do not use the serial
    // number; the test then passes '0' as a neutral digit.
    char digit;
    uint32_t result;
    const char* flags;  // feature1 ... feature11
    uint32_t customerCode;
};

// Neighbouring rows differ in one input to pin a threshold or a choice. With digit 4, version 8
// still yields customer 4 while version 10 adds feature6 and yields none. The short-version rows
// show that the length is checked only for a known family: three bytes are refused for families 1,
// 2 and 5, while a single byte of family 8 is accepted and changes nothing.
const FeatureCase kCases[] = {
    {"W5 v1 digit 0", 202, {0x01, 0, 0, 0x01}, '0', OK, "00000000000", 0},
    {"W5 v8 digit 2", 202, {0x01, 0, 0, 0x08}, '2', OK, "11110000000", 3},
    {"W5 v14 digit 0 skips customer", 202, {0x01, 0, 0, 0x0E}, '0', OK, "11110111111", kNone},
    {"W5 v10 digit 4", 202, {0x01, 0, 0, 0x0A}, '4', OK, "11110100000", kNone},
    {"W5 v8 digit 4", 202, {0x01, 0, 0, 0x08}, '4', OK, "11110000000", 4},
    {"W5 v7 digit 3", 202, {0x01, 0, 0, 0x07}, '3', OK, "11100000000", 2},
    {"W5 v12 digit 3 tail", 202, {0x01, 0, 0, 0x0C}, '3', OK, "11110100000", kNone},
    {"W5 other digit v0", 202, {0x01, 0, 0, 0x00}, '9', OK, "11110000000", kNone},
    {"W5 other digit v13", 202, {0x01, 0, 0, 0x0D}, 'Z', OK, "11110100000", kNone},
    {"W5 digit 1 serial", 18, {0x01, 0, 0, 0x02}, '1', OK, "11100000000", 1},
    {"W5 digit 1 COS 51", 51, {0x01, 0, 0, 0x08}, '1', OK, "11110000000", 14},
    {"W5 digit 1 other COS", 202, {0x01, 0, 0, 0x02}, '1', OK, "11100000000", kNone},
    {"W5 v uses bytes 2 and 3", 202, {0xF1, 0xFF, 0x01, 0x00}, '0', OK, "11110111111", kNone},
    {"Dulk v7 serial nibble 3", 52, {0x03, 0, 0, 0x07}, 0, OK, "11110000000", 5},
    {"Dulk v5 serial nibble 2 byte1 3", 20, {0x02, 0x03, 0, 0x05}, 0, OK, "11100000000", 4},
    {"Dulk serial nibble 2 byte1 0", 32, {0x02, 0x00, 0, 0x03}, 0, OK, "11100000000", 13},
    {"Dulk serial nibble 2 byte1 2", 34, {0x02, 0x02, 0, 0x03}, 0, OK, "11100000000", 13},
    {"Dulk serial nibble 2 byte1 1", 34, {0x02, 0x01, 0, 0x03}, 0, OK, "11100000000", kNone},
    {"Dulk serial nibble 4", 18, {0x04, 0, 0, 0x02}, 0, OK, "11100000000", 6},
    {"Dulk COS 33", 33, {0x04, 0, 0, 0x02}, 0, OK, "11100000000", 12},
    {"Dulk COS 24", 24, {0x02, 0, 0, 0x02}, 0, OK, "11100000000", 5},
    {"Dulk COS 61", 61, {0x02, 0, 0, 0x02}, 0, OK, "11100000000", 4},
    {"Dulk COS 151", 151, {0x03, 0, 0, 0x02}, 0, OK, "11100000000", 16},
    {"Dulk COS 75 v1 no flags", 75, {0x03, 0, 0, 0x01}, 0, OK, "00000000000", 32},
    {"Dulk other COS", 202, {0x02, 0, 0, 0x02}, 0, OK, "11100000000", kNone},
    {"Dulk v11 skips customer", 33, {0x02, 0, 0, 0x0B}, 0, OK, "11110100000", kNone},
    {"JUP", 202, {0x05, 0, 0, 0x00}, 0, OK, "11110100000", kNone},
    {"family 7 changes nothing", 202, {0x07, 0, 0, 0x20}, 0, OK, "00000000000", kNone},
    {"family 0 changes nothing", 202, {0x00, 0, 0, 0x20}, '0', OK, "00000000000", kNone},
    {"three-byte Dulk version", 20, {0x02, 0, 0x05}, 0, ARGUMENTBAD, "00000000000", kNone},
    {"three-byte W5 version", 20, {0x01, 0, 0x05}, '0', ARGUMENTBAD, "00000000000", kNone},
    {"three-byte JUP version", 20, {0x05, 0, 0x05}, 0, ARGUMENTBAD, "00000000000", kNone},
    {"one-byte unknown family", 20, {0x08}, 0, OK, "00000000000", kNone},
};

TEST(COSFeatureFPModule, RulesTable) {
    for (const FeatureCase& c : kCases) {
        SCOPED_TRACE(c.what);
        COSFeature_FPModule feature;
        const std::vector<uint8_t> serial = info(c.digit == 0 ? '0' : c.digit);
        EXPECT_EQ(feature.setFeatures(c.cosType, c.version.data(), c.version.size(), serial.data(), serial.size()),
                  c.result);
        EXPECT_EQ(flags(feature), c.flags);
        EXPECT_EQ(feature.customerCode, c.customerCode);
    }
}

TEST(COSFeatureFPModule, BadArguments) {
    COSFeature_FPModule feature;
    // Together with digit '2' this is a valid call, as the second table row shows, so each refusal
    // below comes from the one argument that is spoiled.
    const uint8_t version[] = {0x01, 0, 0, 0x08};
    const std::vector<uint8_t> serial = info('2');
    EXPECT_EQ(feature.setFeatures(202, nullptr, 4, serial.data(), 16), ARGUMENTBAD);
    EXPECT_EQ(feature.setFeatures(202, version, 0, serial.data(), 16), ARGUMENTBAD);
    // The W5 rules read the serial number; the others do not.
    EXPECT_EQ(feature.setFeatures(202, version, 4, nullptr, 16), ARGUMENTBAD);
    // Fifteen bytes still include the digit at byte 6, so this shows that the full 16 bytes are
    // required and not just the one that is read.
    EXPECT_EQ(feature.setFeatures(202, version, 4, serial.data(), 15), ARGUMENTBAD);
    // The refused calls must leave the object untouched; the same input given whole would have set
    // the first four flags.
    EXPECT_EQ(flags(feature), "00000000000");
    const uint8_t dulk[] = {0x02, 0, 0, 0x08};
    EXPECT_EQ(feature.setFeatures(202, dulk, 4, nullptr, 0), OK);
    EXPECT_EQ(flags(feature), "11110000000");
    // The customer setters can be called directly, so they check their pointers themselves and do
    // not rely on setFeatures having done it.
    EXPECT_EQ(feature.setW5Customers(202, version, 4, nullptr, 16), ARGUMENTBAD);
    EXPECT_EQ(feature.setDulkCustomers(202, nullptr, 4, nullptr, 0), ARGUMENTBAD);
}

TEST(COSFeatureFPModule, FlagsAreOnlyAddedCustomerIsOverwritten) {
    COSFeature_FPModule feature;
    EXPECT_EQ(feature.customerCode, kNone);
    const uint8_t newer[] = {0x01, 0, 0, 0x08};
    const uint8_t older[] = {0x01, 0, 0, 0x01};
    const std::vector<uint8_t> digit2 = info('2');
    const std::vector<uint8_t> digit0 = info('0');
    ASSERT_EQ(feature.setFeatures(202, newer, 4, digit2.data(), 16), OK);
    EXPECT_EQ(feature.customerCode, 3u);
    // On a new object, version 1 with digit 0 sets no flag, so the four flags seen afterwards are
    // left from the first call. The customer code does not accumulate: it goes from 3 to 0.
    ASSERT_EQ(feature.setFeatures(202, older, 4, digit0.data(), 16), OK);
    EXPECT_EQ(flags(feature), "11110000000");
    EXPECT_EQ(feature.customerCode, 0u);
}

TEST(COSFeatureFPModule, SerialCOSTypes) {
    COSFeature_FPModule feature;
    for (uint32_t cosType = 0; cosType < 256; ++cosType) {
        // For these five types the table takes the customer from the version bytes or the digit:
        // type 18 with digit '1' gives customer 1, while type 202 gives none.
        const bool serial = cosType == 18 || cosType == 20 || cosType == 32 || cosType == 34 || cosType == 52;
        EXPECT_EQ(feature.isSerialCOSType(cosType), serial ? OK : IN_DATA_INVALID) << cosType;
    }
}

TEST(COSFeature, DefaultsAreNotSupported) {
    COSFeature feature;
    const uint8_t version[] = {1, 2, 3, 4};
    // Both overloads are tried, without and with a COS type, so a derived class that leaves one
    // out reports NOT_SUPPORTED for it instead of a false success.
    EXPECT_EQ(feature.setFeatures(version, 4, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(feature.setFeatures(202, version, 4, nullptr, 0), NOT_SUPPORTED);
}

}  // namespace
