// Big-endian fields of SKF command data and replies.
#pragma once

#include <cstdint>
#include <vector>

namespace skf {

// The longest data field one command carries: Lc is 16 bits.
constexpr uint64_t kMaxDataFieldBytes = 0xFFFF;

// The data field of one command, grown field by field.
class Fields {
public:
    Fields& be16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        m_bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Fields& be32(uint32_t v) {
        be16(static_cast<uint16_t>(v >> 16));
        return be16(static_cast<uint16_t>(v));
    }
    Fields& byte(uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    Fields& bytes(const uint8_t* data, uint64_t length) {
        if (length != 0) m_bytes.insert(m_bytes.end(), data, data + length);
        return *this;
    }
    Fields& zeros(uint64_t count) {
        m_bytes.insert(m_bytes.end(), count, 0);
        return *this;
    }

    const uint8_t* data() const { return m_bytes.data(); }
    uint64_t size() const { return m_bytes.size(); }
    std::vector<uint8_t>& raw() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

inline uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t readBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

}  // namespace skf
