/*
 * Records a sector command's byte and borrowed data pointer; rejected arguments leave the earlier
 * values in place.
 */
#include "Protocols/CmdSet_Morvek.h"

CmdSet_Morvek::CmdSet_Morvek() : CmdSet("CMDSET_MORVEK") {}

uint32_t CmdSet_Morvek::compose(uint8_t cmd, const uint8_t* data, uint64_t len) {
    if (dataArgsMismatch(data, len)) return ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = len;
    return OK;
}
