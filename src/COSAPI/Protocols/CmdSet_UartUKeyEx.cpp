/*
 * Serialises with the same layout constant as CmdSet_UKeyEx, so their APDU bytes match.
 */
#include "Protocols/CmdSet_UartUKeyEx.h"

CmdSet_UartUKeyEx::CmdSet_UartUKeyEx() : CmdSet("CMDSET_UARTUKEYEX") {}

uint32_t CmdSet_UartUKeyEx::serialize(uint8_t* out, uint64_t* len) const { return serializeAs(kApduLayoutExtended, out, len); }
