// Module frames and vendor-tag frames as the devices send them, written from
// the wire formats apart from the library's own codec: the targets use them
// to check what the library decoded and to hand it well-formed replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-16/KERMIT: reflected 0x1021, start 0.
inline uint16_t WireKermit(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

inline void WireAppendBe16(std::vector<uint8_t>& out, size_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// EF 01 FF FF, 00, the flag, n, the payload, its CRC (high byte first).
inline std::vector<uint8_t> WireModuleFrame(const std::vector<uint8_t>& payload, uint8_t flag = 0) {
    std::vector<uint8_t> frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag};
    WireAppendBe16(frame, payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    WireAppendBe16(frame, WireKermit(payload.data(), payload.size()));
    return frame;
}

// "TRVX" C0, the body's length, the body.
inline std::vector<uint8_t> WireVendorTag(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame = {'T', 'R', 'V', 'X', 0xC0};
    WireAppendBe16(frame, body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}
