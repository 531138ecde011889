#include "Protocols/ProtocalParam_WBFKey.h"

#include <cstring>
#include <new>

namespace {
constexpr uint8_t kTrvxLastHead[ProtocalParam_WBFKey::kDefaultPrefixLen] = {'T', 'R', 'V', 'X', 0xC0};
}  // namespace

ProtocalParam_WBFKey::ProtocalParam_WBFKey()
    : m_sendPrefix(new (std::nothrow) uint8_t[kDefaultPrefixLen]),
      m_recvPrefix(new (std::nothrow) uint8_t[kDefaultPrefixLen]) {
    // A buffer that could not be had stays null, which every wrap and unwrap
    // refuses with ARGUMENTBAD.
    if (m_sendPrefix != nullptr) {
        std::memcpy(m_sendPrefix, kTrvxLastHead, kDefaultPrefixLen);
        m_sendPrefixLen = kDefaultPrefixLen;
    }
    if (m_recvPrefix != nullptr) {
        std::memcpy(m_recvPrefix, kTrvxLastHead, kDefaultPrefixLen);
        m_recvPrefixLen = kDefaultPrefixLen;
    }
}

ProtocalParam_WBFKey::~ProtocalParam_WBFKey() {
    delete[] m_sendPrefix;
    delete[] m_recvPrefix;
}
