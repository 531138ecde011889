// A whole APDU held as bytes; the status word stays in the reply data.
#pragma once

#include <cstdint>
#include <vector>

#include "Protocols/CmdSet.h"

class CmdSet_UKeyBin : public CmdSet {
public:
    CmdSet_UKeyBin();

    // Replaces the held bytes with a copy of len bytes (len 0 empties them).
    // ARGUMENTBAD for len above 0 without data; HOST_MEMORY when no copy can
    // be made.
    uint32_t compose(const uint8_t* data, uint64_t len);

    // Writes the held bytes unchanged; len must be non-null.
    virtual uint32_t serialize(uint8_t* out, uint64_t* len) const;

    std::vector<uint8_t> m_bytes;
};
