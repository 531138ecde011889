/*
 * Each compose overload selects a mode, and serializeBody uses that mode to decide which members
 * count. Members a mode does not use may keep values from an earlier compose, so code reading them
 * must look at m_mode first.
 */
#include "Protocols/CmdSet_Simplest.h"

#include <cstring>

CmdSet_Simplest::CmdSet_Simplest() : CmdSet("CMDSET_SIMPLEST") {}

uint32_t CmdSet_Simplest::compose(uint8_t op, const uint8_t* data, uint64_t len) {
    if (dataArgsMismatch(data, len)) return ARGUMENTBAD;
    m_cmd = op;
    m_data = data;
    m_dataLen = len;
    m_mode = kModeData;
    return OK;
}

// m_data is left untouched; serializeBody does not read it in this mode.
uint32_t CmdSet_Simplest::compose(uint8_t op, uint16_t value) {
    m_cmd = op;
    m_dataLen = value;
    m_mode = kModeValue;
    return OK;
}

uint32_t CmdSet_Simplest::compose(uint8_t op) {
    m_cmd = op;
    m_mode = kModeOpcode;
    return OK;
}

uint32_t CmdSet_Simplest::serializeBody(uint8_t* out, uint64_t* len) const {
    if (len == nullptr) return ARGUMENTBAD;
    const bool withLength = m_mode == kModeData || m_mode == kModeValue;
    if (withLength && m_dataLen > 0xFFFF) return DATA_LEN_ERROR;
    if (m_mode == kModeData && m_dataLen > 0 && m_data == nullptr) return ARGUMENTBAD;

    // Three data bytes need 1 + 2 + 3 = 6 bytes; a value needs 3, and an opcode alone needs 1.
    uint64_t needed = 1;
    if (withLength) needed += 2;
    if (m_mode == kModeData) needed += m_dataLen;
    const uint32_t rc = CmdSet_CheckOutput(out, len, needed);
    if (rc != OK || out == nullptr) return rc;

    out[0] = m_cmd;
    if (withLength) {
        // A value of 0x0123 goes out as 01 23.
        out[1] = static_cast<uint8_t>(m_dataLen >> 8);
        out[2] = static_cast<uint8_t>(m_dataLen);
    }
    if (m_mode == kModeData && m_dataLen > 0) std::memcpy(out + 3, m_data, m_dataLen);
    *len = needed;
    return OK;
}
