/*
 * Computes the frame checksum one byte at a time from a table built at compile time.
 */
#include "Protocols/Crc16Kermit.h"

#include <array>

namespace {

constexpr uint16_t kReflectedPoly = 0x8408;

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ kReflectedPoly) : static_cast<uint16_t>(value >> 1);
        }
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();
// Stops the build if a change to the polynomial or shift direction alters these entries.
static_assert(kTable[1] == 0x1189 && kTable[2] == 0x2312 && kTable[3] == 0x329B);

}  // namespace

uint16_t crc16_calc(const uint8_t* data, uint64_t len) {
    uint16_t crc = 0;
    if (data == nullptr) return crc;
    for (uint64_t i = 0; i < len; ++i) {
        // From crc 0, the single byte 01 selects kTable[1] and gives 0x1189.
        crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}
