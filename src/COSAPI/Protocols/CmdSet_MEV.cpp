#include "Protocols/CmdSet_MEV.h"

CmdSet_MEV::CmdSet_MEV() : CmdSet("CMDSET_MEV") {}

uint32_t CmdSet_MEV::compose(uint8_t cmd, const uint8_t* cdbData, uint64_t cdbDataLen, const uint8_t* payload,
                             uint64_t payloadLen) {
    if (payloadLen > 0 && payload == nullptr) return ARGUMENTBAD;
    m_cmd = cmd;
    m_cdbData = cdbData;
    m_cdbDataLen = cdbDataLen;
    m_payload = payload;
    m_payloadLen = payloadLen;
    return OK;
}
