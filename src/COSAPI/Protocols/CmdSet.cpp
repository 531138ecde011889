/*
 * Manages the reply buffer that command sets share: allocation, filling and wiping. Call
 * resetInData before each exchange, because deliverInData turns m_inDataLen from a capacity into a
 * reply length.
 */
#include "Protocols/CmdSet.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

CmdSet::~CmdSet() {
    // Replies may carry keys or other secrets.
    if (m_inData != nullptr) OPENSSL_cleanse(m_inData, m_inDataWritten);
    delete[] m_inData;
}

uint32_t CmdSet::resetInData() {
    if (m_inData == nullptr) {
        m_inData = new (std::nothrow) uint8_t[kCmdFrameBufferSize];
        if (m_inData == nullptr) {
            m_inDataLen = 0;
            return HOST_MEMORY;
        }
    }
    // Restores the capacity on a reused buffer too; after a 2-byte reply the field would otherwise
    // admit only 2 bytes.
    m_inDataLen = kCmdFrameBufferSize;
    return OK;
}

uint32_t CmdSet::deliverInData(const uint8_t* data, uint64_t len) {
    if (m_inData != nullptr) {
        if (m_inDataLen < len) return BUFFER_TOO_SMALL;
        if (len > 0) std::memcpy(m_inData, data, len);
        // Keeps the maximum: a 20-byte reply after one of 100 leaves 80 old bytes behind, which
        // must still be wiped.
        m_inDataWritten = std::max(m_inDataWritten, len);
    }
    m_inDataLen = len;
    return OK;
}
