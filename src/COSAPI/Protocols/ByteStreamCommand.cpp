/*
 * Carries caller-built bytes through unchanged; the buffer given to compose must stay valid until
 * serialize copies it out.
 */
#include "Protocols/ByteStreamCommand.h"

#include <cstring>

#include "Protocols/CmdSet.h"

uint32_t ByteStreamCommand::compose(const uint8_t* data, uint64_t len) {
    if (len > 0 && data == nullptr) return ARGUMENTBAD;
    m_data = data;
    m_dataLen = len;
    return OK;
}

uint32_t ByteStreamCommand::serialize(uint8_t* out, uint64_t* len) const {
    if (len == nullptr) return ARGUMENTBAD;
    // Checked again because the fields are public and can be set without compose.
    if (m_dataLen > 0 && m_data == nullptr) return ARGUMENTBAD;
    const uint32_t rc = CmdSet_CheckOutput(out, len, m_dataLen);
    if (rc != OK || out == nullptr) return rc;
    if (m_dataLen > 0) std::memcpy(out, m_data, m_dataLen);
    *len = m_dataLen;
    return OK;
}
