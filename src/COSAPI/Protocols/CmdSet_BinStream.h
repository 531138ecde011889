// Raw bytes, sent as they are within the protocol's framing; the reply bytes come back whole.
#pragma once

#include <cstdint>

#include "Protocols/ByteStreamCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_BinStream : public CmdSet, public ByteStreamCommand {
public:
    CmdSet_BinStream();

};
