// Cascade mode of the vendor-tag exchange: a frame travels cut into chunks
// of at most 53 body bytes, "TRVX" C1 before every chunk but the last and
// "TRVX" C0 before the last, each with its two-byte length; the reply comes
// back in the same pieces.
#pragma once

#include <cstdint>
#include <vector>

class CascadeConfig {
public:
    CascadeConfig();

    // Cuts a wrapped frame into chunks. The frame's own seven-byte head is
    // dropped; an empty body gives the one chunk "TRVX" C0 00 00. A null
    // frame or one shorter than the head: ARGUMENTBAD.
    uint32_t init_cascade_data(const uint8_t* frame, uint64_t len, std::vector<std::vector<uint8_t>>* chunks) const;

    // Bytes of a chunk's head: a prefix and the length.
    uint64_t headBytes() const { return m_lastPrefix.size() + m_lastLenSize; }

    std::vector<uint8_t> m_morePrefix;  // "TRVX" C1
    uint64_t m_moreLenSize;             // 2
    std::vector<uint8_t> m_lastPrefix;  // "TRVX" C0
    uint64_t m_lastLenSize;             // 2
    uint64_t m_chunkSize;               // 53
};
