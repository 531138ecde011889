/*
 * Builds the vendor command's bytes in two steps: compose records the pieces, then serializeBody
 * lays them out. Only pointers are kept, so both buffers must stay alive until serialisation ends.
 */
#include "Protocols/CmdSet_MEV.h"

#include <cstring>

CmdSet_MEV::CmdSet_MEV() : CmdSet("CMDSET_MEV") {}

uint32_t CmdSet_MEV::compose(uint8_t cmd, const uint8_t* cdbData, uint64_t cdbDataLen, const uint8_t* payload,
                             uint64_t payloadLen) {
    // A null cdbData passes here, because hasBlockData then reports no data part.
    if (payloadLen > 0 && payload == nullptr) return ARGUMENTBAD;
    m_cmd = cmd;
    m_cdbData = cdbData;
    m_cdbDataLen = cdbDataLen;
    m_payload = payload;
    m_payloadLen = payloadLen;
    return OK;
}

uint32_t CmdSet_MEV::serializeBody(uint8_t* out, uint64_t* len) const {
    if (len == nullptr) return ARGUMENTBAD;
    // The members are public and may be set without compose, so the payload check is repeated.
    if (m_payloadLen > 0 && m_payload == nullptr) return ARGUMENTBAD;
    if (hasBlockData() && m_cdbDataLen > kMaxBlockDataBytes) return DATA_LEN_ERROR;
    if (m_payloadLen > kCmdFrameBufferSize) return DATA_LEN_ERROR;
    const uint64_t block = blockSize();
    const uint64_t needed = block + m_payloadLen;
    const uint32_t rc = CmdSet_CheckOutput(out, len, needed);
    if (rc != OK || out == nullptr) return rc;
    // Zeroing first supplies the padding: three data bytes fill out[2] to out[4], and out[5] to
    // out[15] stay 0.
    std::memset(out, 0, block);
    out[0] = kVendorOpcode;
    out[1] = m_cmd;
    if (hasBlockData()) std::memcpy(out + 2, m_cdbData, m_cdbDataLen);
    if (m_payloadLen > 0) std::memcpy(out + block, m_payload, m_payloadLen);
    *len = needed;
    return OK;
}
