/*
 * Serialises the APDU through the shared serializeAs; only the layout constant sets its byte order
 * apart.
 */
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"

CmdSet_UKeyEx_LittleEndian::CmdSet_UKeyEx_LittleEndian() : CmdSet("CMDSET_UKEYEX_LITTLEENDIAN") {}

uint32_t CmdSet_UKeyEx_LittleEndian::serialize(uint8_t* out, uint64_t* len) const { return serializeAs(kApduLayoutExtendedLittleEndian, out, len); }
