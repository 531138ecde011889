/*
 * Constructs the caller-built frame command by handing its identifying string to CmdSet.
 */
#include "Protocols/CmdSet_SModuleBin.h"

CmdSet_SModuleBin::CmdSet_SModuleBin() : CmdSet("CMDSET_SMODULEBIN") {}
