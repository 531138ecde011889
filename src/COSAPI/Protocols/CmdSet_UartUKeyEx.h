// The extended APDU of CmdSet_UKeyEx, carried inside a module frame by the vendor-tag protocol.
#pragma once

#include <cstdint>

#include "Protocols/ApduCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_UartUKeyEx : public CmdSet, public ApduCommand {
public:
    CmdSet_UartUKeyEx();

    virtual uint32_t serialize(uint8_t* out, uint64_t* len) const;

    uint16_t m_sw = 0;  // SW1 high, SW2 low; meaningful after an unwrap
};
