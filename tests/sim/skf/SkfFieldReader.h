// Reads the big-endian fields of a command's data in order; every read is
// checked against what is left, and a short field makes the reader fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skfsim {

class FieldReader {
public:
    explicit FieldReader(const std::vector<uint8_t>& data) : m_data(data) {}

    uint16_t be16() {
        const uint8_t* p = take(2);
        return p ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
    }
    uint32_t be32() {
        const uint8_t* p = take(4);
        return p ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                       static_cast<uint32_t>(p[2]) << 8 | p[3]
                 : 0;
    }
    std::vector<uint8_t> bytes(size_t n) {
        const uint8_t* p = take(n);
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }
    std::vector<uint8_t> rest() { return bytes(left()); }

    size_t left() const { return m_ok ? m_data.size() - m_pos : 0; }
    // Every read so far was whole.
    bool ok() const { return m_ok; }
    // Every read was whole and nothing is left.
    bool done() const { return m_ok && m_pos == m_data.size(); }

private:
    const uint8_t* take(size_t n) {
        if (!m_ok || n > m_data.size() - m_pos) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_data.data() + m_pos;
        m_pos += n;
        return p;
    }

    const std::vector<uint8_t>& m_data;
    size_t m_pos = 0;
    bool m_ok = true;
};

}  // namespace skfsim
