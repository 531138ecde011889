/*
 * Holds key and IV in fixed-size heap buffers that are wiped before reuse and before release.
 * allocateBuffers must succeed first, since setKey and setIv refuse a null buffer.
 */
#include "Protocols/CmdCryptParam.h"

#include <cstring>
#include <new>

namespace {

void wipeAndFree(uint8_t*& buffer, uint64_t size) {
    if (buffer == nullptr) return;
    explicit_bzero(buffer, size);
    delete[] buffer;
    buffer = nullptr;
}

bool store(uint8_t* buffer, uint64_t& storedLen, const uint8_t* data, uint64_t len) {
    if (buffer == nullptr || len > CmdCryptParam::kBufferSize || (len > 0 && data == nullptr)) return false;
    // Wipes the full buffer, so a 16-byte key leaves no tail of an earlier 32-byte one.
    explicit_bzero(buffer, CmdCryptParam::kBufferSize);
    if (len > 0) std::memcpy(buffer, data, len);
    storedLen = len;
    return true;
}

}  // namespace

CmdCryptParam::~CmdCryptParam() {
    wipeAndFree(m_key, kBufferSize);
    wipeAndFree(m_iv, kBufferSize);
    // The extra buffers are wiped by their recorded length, which must therefore match the size
    // allocated with new[].
    wipeAndFree(m_extraBuf1, m_extraBuf1Len);
    wipeAndFree(m_extraBuf2, m_extraBuf2Len);
}

bool CmdCryptParam::allocateBuffers() {
    // Only a missing buffer is allocated, so a repeat call keeps existing contents.
    if (m_key == nullptr) m_key = new (std::nothrow) uint8_t[kBufferSize]();
    if (m_iv == nullptr) m_iv = new (std::nothrow) uint8_t[kBufferSize]();
    return m_key != nullptr && m_iv != nullptr;
}

bool CmdCryptParam::setKey(const uint8_t* key, uint64_t len) { return store(m_key, m_keyLen, key, len); }

bool CmdCryptParam::setIv(const uint8_t* iv, uint64_t len) { return store(m_iv, m_ivLen, iv, len); }

void CmdCryptParam::clear() {
    if (m_key != nullptr) explicit_bzero(m_key, kBufferSize);
    if (m_iv != nullptr) explicit_bzero(m_iv, kBufferSize);
    m_keyLen = 0;
    m_ivLen = 0;
}
