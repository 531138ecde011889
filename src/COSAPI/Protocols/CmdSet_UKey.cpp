/*
 * Serialises the APDU through the shared serializeAs with the short layout.
 */
#include "Protocols/CmdSet_UKey.h"

CmdSet_UKey::CmdSet_UKey() : CmdSet("CMDSET_UKEY") {}

uint32_t CmdSet_UKey::serialize(uint8_t* out, uint64_t* len) const { return serializeAs(kApduLayoutShort, out, len); }
