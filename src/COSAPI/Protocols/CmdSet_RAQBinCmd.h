// Bytes sent as one line of hex text; the reply's status word goes to m_sw.
#pragma once

#include <cstdint>

#include "Protocols/ByteStreamCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_RAQBinCmd : public CmdSet, public ByteStreamCommand {
public:
    CmdSet_RAQBinCmd();

    uint16_t m_sw = 0;  // SW1 high, SW2 low; meaningful after an unwrap
};
