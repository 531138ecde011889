/*
 * Constructs the hex-line command by handing its identifying string to CmdSet.
 */
#include "Protocols/CmdSet_RAQBinCmd.h"

CmdSet_RAQBinCmd::CmdSet_RAQBinCmd() : CmdSet("CMDSET_RAQBINCMD") {}
