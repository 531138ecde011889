// Reads a fuzz input front to back. Past the end every number reads as 0 and
// every byte run comes back short, so a target never needs a length check of
// its own before it reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t remaining() const { return m_size - m_at; }

    uint8_t u8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t be16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    uint32_t be32() { return static_cast<uint32_t>(be16()) << 16 | be16(); }

    // At most n bytes; fewer at the end of the input.
    std::vector<uint8_t> bytes(size_t n) {
        const size_t take = std::min(n, remaining());
        std::vector<uint8_t> out(m_data + m_at, m_data + m_at + take);
        m_at += take;
        return out;
    }
    // A run whose length comes first in one byte.
    std::vector<uint8_t> shortRun() { return bytes(u8()); }
    // A run whose length comes first in two bytes (big-endian).
    std::vector<uint8_t> longRun() { return bytes(be16()); }
    std::vector<uint8_t> rest() { return bytes(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};
