// The module frame as the module sees it:
//   EF 01 FF FF | 00 | flag (bit 0: payload encrypted) | n (16-bit, big-endian) | payload | CRC-16 (high byte first)
// The CRC covers the n payload bytes as sent.
#pragma once

#include "sim/module/Bytes.h"

namespace modulesim {

class ModuleFrame {
public:
    static constexpr uint8_t kSync[4] = {0xEF, 0x01, 0xFF, 0xFF};
    static constexpr size_t kHeadBytes = 8;
    static constexpr size_t kOverheadBytes = kHeadBytes + 2;
    static constexpr size_t kMaxPayloadBytes = 0xFFFF;

    enum class Fault { None, TooShort, BadSync, LengthMismatch, BadCrc };

    struct Decoded {
        Fault fault = Fault::None;
        bool encrypted = false;
        Bytes payload;  // as sent (still encrypted when the flag says so)
    };

    // The payload as it goes on the wire; corruptCrc flips the CRC's low byte.
    static Bytes build(const Bytes& payload, bool encrypted, bool corruptCrc = false);
    // A whole frame, nothing before or after it: the CRC follows the n payload
    // bytes and ends the bytes given.
    static Decoded parse(const uint8_t* data, size_t length);
    static Decoded parse(const Bytes& frame) { return parse(frame.data(), frame.size()); }
    // Whether the bytes start with the sync bytes (a module frame rather than an APDU).
    static bool startsWithSync(const Bytes& data);
};

}  // namespace modulesim
