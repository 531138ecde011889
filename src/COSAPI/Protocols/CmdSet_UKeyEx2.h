// An APDU with big-endian two-byte Lc and Le and no 00 before them.
#pragma once

#include <cstdint>

#include "Protocols/ApduCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_UKeyEx2 : public CmdSet, public ApduCommand {
public:
    CmdSet_UKeyEx2();

    virtual uint32_t serialize(uint8_t* out, uint64_t* len) const;

    uint16_t m_sw = 0;  // SW1 high, SW2 low; meaningful after an unwrap
};
