/*
 * Owns the two report headers of a HID record. The constructor and both setters go through one
 * helper that frees, allocates and copies, so pointer and length always change together.
 */
#include "Protocols/ProtocalParam_HIDKey.h"

#include <cstring>
#include <new>

namespace {

constexpr uint8_t kTrvx[ProtocalParam_HIDKey::kDefaultHeaderLen] = {'T', 'R', 'V', 'X'};

// header must not point into *buffer, which is freed before the copy is made.
bool replaceHeader(uint8_t** buffer, uint64_t* length, const uint8_t* header, uint64_t len) {
    delete[] *buffer;
    *buffer = nullptr;
    *length = 0;
    // A null header with length 0 is accepted: it becomes a one-byte buffer of length 0, so an
    // empty header stays distinct from an absent, null one.
    if (header == nullptr && len != 0) return false;
    *buffer = new (std::nothrow) uint8_t[len == 0 ? 1 : len];
    if (*buffer == nullptr) return false;
    if (len != 0) std::memcpy(*buffer, header, len);
    *length = len;
    return true;
}

}  // namespace

ProtocalParam_HIDKey::ProtocalParam_HIDKey() {
    setSendHeader(kTrvx, sizeof kTrvx);
    setRecvHeader(kTrvx, sizeof kTrvx);
}

ProtocalParam_HIDKey::~ProtocalParam_HIDKey() {
    delete[] m_sendHeader;
    delete[] m_recvHeader;
}

bool ProtocalParam_HIDKey::setSendHeader(const uint8_t* header, uint64_t len) {
    return replaceHeader(&m_sendHeader, &m_sendHeaderLen, header, len);
}

bool ProtocalParam_HIDKey::setRecvHeader(const uint8_t* header, uint64_t len) {
    return replaceHeader(&m_recvHeader, &m_recvHeaderLen, header, len);
}
