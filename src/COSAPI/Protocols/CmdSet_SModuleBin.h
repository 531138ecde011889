// A caller-built module frame without its CRC; the protocol appends the CRC and hands back the whole reply frame.
#pragma once

#include <cstdint>

#include "Protocols/ByteStreamCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_SModuleBin : public CmdSet, public ByteStreamCommand {
public:
    CmdSet_SModuleBin();

};
