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
    // The bytes unchanged, by the buffer convention of the serialisers; a
    // length without data is ARGUMENTBAD.
    uint32_t serialize(uint8_t* out, uint64_t* len) const;

    const uint8_t* m_data = nullptr;  // not owned
    uint64_t m_dataLen = 0;
};
