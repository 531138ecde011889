// The data field of a command that carries key material or plaintext,
// written into one wiped buffer of its final size: growing a buffer would
// leave copies in the blocks it gives up.
#pragma once

#include <cstdint>
#include <cstring>

#include "DeviceIo/CommUtility/OpenSslPtr.h"

namespace skf {

class WipedFields {
public:
    explicit WipedFields(uint64_t size) : m_bytes(commcrypto::NewWipedBytes(size)), m_capacity(size) {}

    WipedFields& be16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return bytes(b, sizeof b);
    }
    WipedFields& be32(uint32_t v) {
        be16(static_cast<uint16_t>(v >> 16));
        return be16(static_cast<uint16_t>(v));
    }
    // Writing past the size is refused: ok() turns false.
    WipedFields& bytes(const uint8_t* data, uint64_t length) {
        if (!m_bytes || length > m_capacity - m_size) {
            m_overrun = true;
        } else if (length != 0) {
            std::memcpy(m_bytes.get() + m_size, data, length);
            m_size += length;
        }
        return *this;
    }

    bool allocated() const { return m_bytes != nullptr; }
    bool ok() const { return m_bytes && !m_overrun; }
    const uint8_t* data() const { return m_bytes.get(); }
    uint64_t size() const { return m_size; }

private:
    commcrypto::WipedBytes m_bytes;
    uint64_t m_capacity;
    uint64_t m_size = 0;
    bool m_overrun = false;
};

}  // namespace skf
