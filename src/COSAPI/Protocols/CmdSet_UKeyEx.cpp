/*
 * Serialises the APDU through the shared serializeAs with the extended layout.
 */
#include "Protocols/CmdSet_UKeyEx.h"

CmdSet_UKeyEx::CmdSet_UKeyEx() : CmdSet("CMDSET_UKEYEX") {}

uint32_t CmdSet_UKeyEx::serialize(uint8_t* out, uint64_t* len) const { return serializeAs(kApduLayoutExtended, out, len); }
