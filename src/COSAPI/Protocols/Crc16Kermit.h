// The CRC-16 of the module frame and of the disk sector frame: reflected
// polynomial 0x1021 (0x8408), initial value 0, no final XOR
// (CRC-16/KERMIT). Frames carry it high byte first.
#pragma once

#include <cstdint>

uint16_t crc16_calc(const uint8_t* data, uint64_t len);
