/*
 * Checks crc16_calc against the published check value, single-byte results and a bit-by-bit
 * calculation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Protocols/Crc16Kermit.h"

namespace {

// Bitwise reference, independent of the table.
uint16_t BitwiseKermit(const uint8_t* data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        // Bits are taken lowest first, so the polynomial 0x1021 appears reversed as 0x8408.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

TEST(Crc16Kermit, PublicCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16_calc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x2189);
}

TEST(Crc16Kermit, FirstTableEntries) {
    const uint16_t expected[] = {0x0000, 0x1189, 0x2312, 0x329B};
    // Starting from zero, the CRC of one byte i is exactly table entry i.
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(crc16_calc(&i, 1), expected[i]);
}

TEST(Crc16Kermit, EmptyAndAgreesWithBitwiseForm) {
    EXPECT_EQ(crc16_calc(nullptr, 0), 0);
    uint8_t data[300];
    for (size_t i = 0; i < sizeof(data); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    // The 300-byte length goes past the 256 values of a byte.
    for (size_t len : {1u, 2u, 15u, 16u, 17u, 255u, 300u}) {
        EXPECT_EQ(crc16_calc(data, len), BitwiseKermit(data, len)) << len;
    }
}

}  // namespace
