// An APDU with extended lengths: 00, then big-endian two-byte Lc and Le.
#pragma once

#include <cstdint>

#include "Protocols/ApduCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_UKeyEx : public CmdSet, public ApduCommand {
public:
    CmdSet_UKeyEx();

    virtual uint32_t serialize(uint8_t* out, uint64_t* len) const;

    uint16_t m_sw = 0;  // SW1 high, SW2 low; meaningful after an unwrap
};
