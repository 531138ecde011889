/*
 * Constructs the raw byte command by handing its identifying string to CmdSet.
 */
#include "Protocols/CmdSet_PureBinStream.h"

CmdSet_PureBinStream::CmdSet_PureBinStream() : CmdSet("CMDSET_PUREBINSTREAM") {}
