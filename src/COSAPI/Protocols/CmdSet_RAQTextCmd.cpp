/*
 * Constructs the text-line command by handing its identifying string to CmdSet.
 */
#include "Protocols/CmdSet_RAQTextCmd.h"

CmdSet_RAQTextCmd::CmdSet_RAQTextCmd() : CmdSet("CMDSET_RAQTEXTCMD") {}
