// An APDU with extended lengths written low byte first, after a 00.
#pragma once

#include <cstdint>

#include "Protocols/ApduCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_UKeyEx_LittleEndian : public CmdSet, public ApduCommand {
public:
    CmdSet_UKeyEx_LittleEndian();

    virtual uint32_t serialize(uint8_t* out, uint64_t* len) const;

    uint16_t m_sw = 0;  // SW1 high, SW2 low; meaningful after an unwrap
};
