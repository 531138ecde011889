// The request fields of the command sets that carry caller-built bytes
// unchanged (the protocol adds only its own framing around them).
#pragma once

#include <cstdint>

#include "COSCommon.h"

class ByteStreamCommand {
public:
    // Stores the pointer and the length; nothing is copied. ARGUMENTBAD for
    // a length above 0 without data.
    uint32_t compose(const uint8_t* data, uint64_t len);
    // The stored bytes as they are, by the serialisers' buffer convention:
    // null outLen, or a length without data, ARGUMENTBAD; an empty set gives
    // 0 bytes.
    uint32_t copyTo(uint8_t* out, uint64_t* outLen) const;

    const uint8_t* m_data = nullptr;  // not owned
    uint64_t m_dataLen = 0;
};
