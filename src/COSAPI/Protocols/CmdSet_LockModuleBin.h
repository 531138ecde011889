// A caller-built lock-module package without its sum; the protocol appends the 16-bit sum.
#pragma once

#include <cstdint>

#include "Protocols/ByteStreamCommand.h"
#include "Protocols/CmdSet.h"

class CmdSet_LockModuleBin : public CmdSet, public ByteStreamCommand {
public:
    CmdSet_LockModuleBin();

};
