/*
 * Only names the raw byte kind, by which protocols recognise it.
 */
#include "Protocols/CmdSet_BinStream.h"

CmdSet_BinStream::CmdSet_BinStream() : CmdSet("CMDSET_BINSTREAM") {}
