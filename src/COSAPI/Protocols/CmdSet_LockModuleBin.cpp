/*
 * Constructs the raw lock-module command by handing its identifying string to the CmdSet base.
 */
#include "Protocols/CmdSet_LockModuleBin.h"

CmdSet_LockModuleBin::CmdSet_LockModuleBin() : CmdSet("CMDSET_LOCKMODULEBIN") {}
