// Command data that holds PINs or keys: one wiped buffer of the size the
// whole command needs, made once, so that no growth leaves a copy behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "DeviceIo/CommUtility/OpenSslPtr.h"

class PinData {
public:
    // Room for capacity bytes; valid() is false when memory is short.
    explicit PinData(size_t capacity)
        : m_bytes(commcrypto::NewWipedBytes(capacity)), m_capacity(m_bytes ? capacity : 0) {}

    // The sum of the parts' lengths, or 0 when it would wrap.
    static size_t sizeOf(std::initializer_list<size_t> parts) {
        size_t total = 0;
        for (size_t part : parts) {
            if (part > SIZE_MAX - total) return 0;
            total += part;
        }
        return total;
    }

    bool valid() const { return m_bytes != nullptr; }
    const uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }

    // Appends; false (nothing added) past the capacity.
    bool add(const uint8_t* data, size_t length) {
        if (length > m_capacity - m_size) return false;
        if (length > 0) std::memcpy(m_bytes.get() + m_size, data, length);
        m_size += length;
        return true;
    }
    bool add(uint8_t byte) { return add(&byte, 1); }

private:
    commcrypto::WipedBytes m_bytes;
    size_t m_capacity;
    size_t m_size = 0;
};
