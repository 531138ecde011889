// Raw bytes sent without even the protocol's prefix.
#pragma once

#include <cstdint>

#include "Protocols/ByteStreamCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_PureBinStream : public CmdSet, public ByteStreamCommand {
public:
    CmdSet_PureBinStream();

};
