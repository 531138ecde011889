// The module frame's CRC-16: reflected polynomial 0x1021 (0x8408), register
// starting at 0, no final XOR (the CRC-16/KERMIT parameters).
#pragma once

#include <cstddef>
#include <cstdint>

namespace modulesim {

uint16_t crc16Kermit(const uint8_t* data, size_t length);

}  // namespace modulesim
