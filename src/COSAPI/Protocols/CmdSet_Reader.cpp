/*
 * Composes a reader command from borrowed data and serialises it behind a five-byte head. The
 * caller's buffer must stay valid until serializeBody has copied it.
 */
#include "Protocols/CmdSet_Reader.h"

#include <cstring>

namespace {
constexpr uint64_t kReaderHeadBytes = 5;
constexpr uint64_t kReaderMaxDataBytes = 0xFF;
}  // namespace

CmdSet_Reader::CmdSet_Reader() : CmdSet("CMDSET_READER") {}

uint32_t CmdSet_Reader::compose(uint8_t cmd1, uint8_t cmd2, uint8_t param, const uint8_t* data, uint64_t len) {
    if (dataArgsMismatch(data, len)) return ARGUMENTBAD;
    m_cmd1 = cmd1;
    m_cmd2 = cmd2;
    m_param = param;
    m_data = data;
    m_dataLen = len;
    return OK;
}

uint32_t CmdSet_Reader::serializeBody(uint8_t* out, uint64_t* len) const {
    if (len == nullptr) return ARGUMENTBAD;
    // 255 data bytes are accepted and make a 260-byte body; 256 would be stored as length 0 by the
    // cast below.
    if (m_dataLen > kReaderMaxDataBytes) return DATA_LEN_ERROR;
    if (m_dataLen > 0 && m_data == nullptr) return ARGUMENTBAD;
    const uint64_t needed = kReaderHeadBytes + m_dataLen;
    const uint32_t rc = CmdSet_CheckOutput(out, len, needed);
    // With a null out the call ends here with the size check's result, and nothing is written.
    if (rc != OK || out == nullptr) return rc;
    out[0] = kReaderClass;
    out[1] = m_cmd1;
    out[2] = m_cmd2;
    out[3] = m_param;
    out[4] = static_cast<uint8_t>(m_dataLen);
    if (m_dataLen > 0) std::memcpy(out + kReaderHeadBytes, m_data, m_dataLen);
    *len = needed;
    return OK;
}
