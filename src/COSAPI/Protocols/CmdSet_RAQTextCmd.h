// A text command sent as one text line; the reply's status word goes to m_sw.
#pragma once

#include <cstdint>

#include "Protocols/ByteStreamCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_RAQTextCmd : public CmdSet, public ByteStreamCommand {
public:
    CmdSet_RAQTextCmd();

    uint16_t m_sw = 0;  // SW1 high, SW2 low; meaningful after an unwrap
};
