/*
 * Serialises the APDU through the shared serializeAs with the markerless extended layout.
 */
#include "Protocols/CmdSet_UKeyEx2.h"

CmdSet_UKeyEx2::CmdSet_UKeyEx2() : CmdSet("CMDSET_UKEYEX2") {}

uint32_t CmdSet_UKeyEx2::serialize(uint8_t* out, uint64_t* len) const { return serializeAs(kApduLayoutExtendedNoMarker, out, len); }
