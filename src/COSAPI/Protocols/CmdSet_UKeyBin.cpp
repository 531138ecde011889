/*
 * Keeps its own copy of a complete APDU and writes it back out, so the caller's buffer is free
 * once compose returns.
 */
#include "Protocols/CmdSet_UKeyBin.h"

#include <cstring>
#include <new>

CmdSet_UKeyBin::CmdSet_UKeyBin() : CmdSet("CMDSET_UKEYBIN") {}

uint32_t CmdSet_UKeyBin::compose(const uint8_t* data, uint64_t len) {
    if (len > 0 && data == nullptr) return ARGUMENTBAD;
    try {
        // data must not point into m_bytes itself, since assign replaces that storage.
        m_bytes.assign(data, data + len);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    } catch (const std::length_error&) {
        return ARGUMENTBAD;
    }
    return OK;
}

uint32_t CmdSet_UKeyBin::serialize(uint8_t* out, uint64_t* len) const {
    if (len == nullptr) return ARGUMENTBAD;
    const uint32_t rc = CmdSet_CheckOutput(out, len, m_bytes.size());
    if (rc != OK || out == nullptr) return rc;
    // An empty vector may return a null data(), which memcpy must not be given.
    if (!m_bytes.empty()) std::memcpy(out, m_bytes.data(), m_bytes.size());
    *len = m_bytes.size();
    return OK;
}
