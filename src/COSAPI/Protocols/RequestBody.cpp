/*
 * Writes a request's bytes for a protocol to carry, either by copying a stream or by delegating to
 * the extended APDU serialiser.
 */
#include "Protocols/RequestBody.h"

#include <cstring>

#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKeyEx.h"

uint32_t RequestBody_BinStream(const CmdSet& request, uint8_t* out, uint64_t* len) {
    if (len == nullptr) return ARGUMENTBAD;
    // The cast is unchecked: the caller must pass a CmdSet_BinStream.
    const auto& set = static_cast<const CmdSet_BinStream&>(request);
    if (set.m_data == nullptr && set.m_dataLen != 0) return ARGUMENTBAD;
    const uint32_t rc = CmdSet_CheckOutput(out, len, set.m_dataLen);
    // A size query stops here, before anything is copied.
    if (rc != OK || out == nullptr) return rc;
    if (set.m_dataLen > 0) std::memcpy(out, set.m_data, set.m_dataLen);
    *len = set.m_dataLen;
    return OK;
}

uint32_t RequestBody_UKeyEx(const CmdSet& request, uint8_t* out, uint64_t* len) {
    if (len == nullptr) return ARGUMENTBAD;
    // Also an unchecked cast; request must be a CmdSet_UKeyEx.
    return static_cast<const CmdSet_UKeyEx&>(request).serialize(out, len);
}
