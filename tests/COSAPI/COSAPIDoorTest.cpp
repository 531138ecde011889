/*
 * Checks the library functions that need no device: the configuration byte, the conversion between
 * COS types and device types, the parsing and comparing of disk names, and one feature class. Each
 * test calls its functions directly with fixed values, without a fixture. Disk names go through a
 * small helper that supplies the buffers and collects the parts. The configuration byte is global
 * to the library and outlives the test that sets it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Inner.h"
#include "COSFeature_USBMultiCard.h"
#include "DeviceIo/DeviceContext.h"

namespace {

// The int is cut to its low eight bits: 0x100 becomes 0, and 0x1FF and -1 both become 0xFF.
TEST(COSAPIDoor, LibraryConfigureKeepsTheLowByte) {
    struct Case {
        int configure;
        uint8_t stored;
    };
    // The case with 0 comes last, so the test ends with the configuration at zero.
    for (const Case& c : {Case{1, 1}, Case{0x100, 0}, Case{0x1FF, 0xFF}, Case{-1, 0xFF}, Case{0, 0}}) {
        EXPECT_EQ(COSAPI_SetLibraryConfigure(c.configure), OK);
        EXPECT_EQ(g_COSAPI_LibConfigure.load(), c.stored) << c.configure;
    }
}

TEST(COSAPIDoor, TypeConversions) {
    _DEV_DEVTYPE devType = 0;
    ASSERT_EQ(COSAPI_DevTypeFromCOSType(202, &devType), OK);
    EXPECT_EQ(devType, 117u);
    ASSERT_EQ(COSAPI_DevTypeFromCOSType(194, &devType), OK);
    EXPECT_EQ(devType, 106u);
    // A known value shows that a failed conversion leaves the output alone.
    devType = 5;
    EXPECT_EQ(COSAPI_DevTypeFromCOSType(2, &devType), DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(devType, 5u);
    EXPECT_EQ(COSAPI_DevTypeFromCOSType(202, nullptr), ARGUMENTBAD);

    // The count is purely an output, since the call below succeeds with 0 in it. The array
    // therefore has to be large enough for the whole list beforehand; type 106 needs five entries.
    _COSAPI_COSTYPE list[32];
    size_t count = 0;
    ASSERT_EQ(COSAPI_COSTypesFromDevType(106, list, &count), OK);
    EXPECT_EQ(std::vector<uint32_t>(list, list + count), (std::vector<uint32_t>{172, 173, 174, 185, 194}));
    ASSERT_EQ(COSAPI_COSTypesFromDevType(20, nullptr, &count), OK);
    EXPECT_EQ(count, 14u);
    EXPECT_EQ(COSAPI_COSTypesFromDevType(25, list, &count), DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(COSAPI_COSTypesFromDevType(106, list, nullptr), ARGUMENTBAD);
}

TEST(COSAPIDoor, DiskDeviceTypes) {
    const std::vector<uint32_t> disks = {17, 18, 19, 23, 24, 27, 31, 32, 33, 43, 50};
    // Runs over all values up to 299, so a type wrongly taken for a disk is noticed as well as one
    // left out.
    for (uint32_t devType = 0; devType < 300; ++devType) {
        const bool expected = std::find(disks.begin(), disks.end(), devType) != disks.end();
        EXPECT_EQ(COSAPI_Inner_IsDiskDevice(devType), expected) << devType;
    }
}

struct Split {
    uint32_t result;
    std::string a, b, c;
    size_t number;
};

// The capacities are what the function is told, while the buffers always have 64 bytes. A test may
// pass less to provoke an error but must not pass more.
Split split(const char* name, size_t capA = 64, size_t capB = 64, size_t capC = 64) {
    char a[64] = "", b[64] = "", c[64] = "";
    size_t number = 999;
    const uint32_t rc = COSAPI_Inner_GetDiskSeperateNames(name, a, capA, b, capB, c, capC, &number);
    return {rc, a, b, c, number};
}

TEST(COSAPIDoor, DiskNameSplit) {
    // The parts come from the second and fourth "&" field, the digits that begin the fifth, and
    // the text after "#". The number stops at the first non-digit, so "42abc" gives 42.
    Split s = split("usb&VOSK&x&DISK1&42abc#serial-7");
    EXPECT_EQ(s.result, OK);
    EXPECT_EQ(s.a, "VOSK");
    EXPECT_EQ(s.b, "DISK1");
    EXPECT_EQ(s.number, 42u);
    EXPECT_EQ(s.c, "serial-7");

    EXPECT_EQ(split("usb&VOSK&x&DISK1").result, DEVNAME_PARSE_FAIL);  // three "&"
    EXPECT_EQ(split("usb&VOSK").result, DEVNAME_PARSE_FAIL);
    EXPECT_EQ(split("plain").result, DEVNAME_PARSE_FAIL);
    EXPECT_EQ(split("usb&VOSK&x&DISK1&abc#c").result, ARGUMENTBAD);  // no number
    EXPECT_EQ(split("usb&VOSK&x&DISK1&7 no hash").result, DEVNAME_PARSE_FAIL);

    // A capacity of exactly the text's length leaves no room for the terminator.
    EXPECT_EQ(split("u&VOSK&x&D&1#C", 4).result, BUFFER_TOO_SMALL);
    // Four letters and the terminator just fit into five bytes.
    EXPECT_EQ(split("u&VOSK&x&D&1#C", 5).result, OK);
    // The first part fits, but "DISK" needs five bytes and has four, so the call fails after the
    // first part was written.
    Split partial = split("u&VOSK&x&DISK&1#C", 64, 4);
    EXPECT_EQ(partial.result, BUFFER_TOO_SMALL);
    EXPECT_EQ(partial.a, "VOSK");  // parts already copied stay written
    EXPECT_EQ(split("u&A&x&B&1#CCCC", 64, 64, 4).result, BUFFER_TOO_SMALL);

    char buffer[8];
    size_t number = 0;
    EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames(nullptr, buffer, 8, buffer, 8, buffer, 8, &number), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&1#e", buffer, 8, buffer, 8, buffer, 8, nullptr),
              ARGUMENTBAD);
}

// Two names mean the same disk when the second field, the fourth field and the text after "#"
// agree; the first and third are ignored. Newer is set only for the same disk with a higher
// number: 3 to 5 gives 1, 5 to 3 gives 0.
TEST(COSAPIDoor, DiskNameUpdate) {
    struct Case {
        const char* oldName;
        const char* newName;
        uint32_t result;
        uint8_t same;
        uint8_t newer;
    };
    const Case cases[] = {
        {"u&A&x&B&3#C", "v&A&y&B&5#C", OK, 1, 1},
        {"u&A&x&B&5#C", "u&A&x&B&5#C", OK, 1, 0},
        {"u&A&x&B&5#C", "u&A&x&B&3#C", OK, 1, 0},
        {"u&A&x&B&3#C", "u&A&x&B&5#D", OK, 0, 0},
        {"u&A&x&B&3#C", "u&Z&x&B&5#C", OK, 0, 0},
        {"u&A&x&B&3#C", "broken", DEVNAME_PARSE_FAIL, 0xEE, 0xEE},
        {"u&A&x&B&x#C", "u&A&x&B&5#C", ARGUMENTBAD, 0xEE, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oldName) + " -> " + c.newName);
        // This value is in no valid answer, so finding it again shows that a failed call wrote
        // neither output.
        uint8_t same = 0xEE;
        uint8_t newer = 0xEE;
        EXPECT_EQ(ZQ_COSAPI_Inner_IsDiskNameNeedUpdate(c.oldName, c.newName, &same, &newer), c.result);
        EXPECT_EQ(same, c.same);
        EXPECT_EQ(newer, c.newer);
    }

    // A part too long for the 512-byte buffers is a name that cannot be parsed.
    const std::string longName = "u&" + std::string(600, 'A') + "&x&B&1#C";
    uint8_t same = 0, newer = 0;
    EXPECT_EQ(ZQ_COSAPI_Inner_IsDiskNameNeedUpdate(longName.c_str(), "u&A&x&B&1#C", &same, &newer),
              DEVNAME_PARSE_FAIL);
    EXPECT_EQ(ZQ_COSAPI_Inner_IsDiskNameNeedUpdate("u&A&x&B&1#C", nullptr, &same, &newer), ARGUMENTBAD);
}

TEST(COSFeatureUSBMultiCard, ChecksOnlyTheVersionLength) {
    COSFeature_USBMultiCard feature;
    const uint8_t version[] = {1, 2, 3, 4};
    EXPECT_EQ(feature.setFeatures(version, 4, nullptr, 0), OK);
    EXPECT_EQ(feature.setFeatures(version, 3, nullptr, 0), ARGUMENTBAD);
    EXPECT_EQ(feature.setFeatures(nullptr, 4, nullptr, 0), ARGUMENTBAD);
    // The COS-type form keeps the interface default.
    EXPECT_EQ(feature.setFeatures(202, version, 4, nullptr, 0), NOT_SUPPORTED);
    // The low byte of 1 is stored first on a little-endian host, so the first byte is 1 there and
    // 0 on a big-endian one.
    const uint16_t probe = 1;
    EXPECT_EQ(feature.hostLittleEndian, *reinterpret_cast<const uint8_t*>(&probe));
    EXPECT_EQ(feature.reserved, 0);
}

}  // namespace
