// Byte strings and the hex text the simulated module's settings are written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modulesim {

using Bytes = std::vector<uint8_t>;

// "0A1b..." to bytes; whitespace is skipped. Odd length or a non-hex digit: nothing.
std::optional<Bytes> fromHex(std::string_view text);
// Lower-case hex, two digits a byte.
std::string toHex(const uint8_t* data, size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }
Bytes fromText(std::string_view text);
// Reads a hex file as written in the development key folder; nothing when missing or malformed.
std::optional<Bytes> readHexFile(const std::string& path);

inline void appendU16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

inline uint16_t readU16(const uint8_t* data)
{
    return static_cast<uint16_t>((data[0] << 8) | data[1]);
}

}  // namespace modulesim
