/*
 * Gives each record two heap copies of the four-byte TRVX header and frees them with the record.
 */
#include "Protocols/ProtocalParam_HIDEWallet.h"

#include <cstring>
#include <new>

namespace {

constexpr uint8_t kTrvx[ProtocalParam_HIDEWallet::kHeaderLen] = {'T', 'R', 'V', 'X'};

uint8_t* trvx(uint64_t* length) {
    uint8_t* header = new (std::nothrow) uint8_t[sizeof kTrvx];
    // Leaves *length untouched, so the member keeps its initial 0 beside the null pointer.
    if (header == nullptr) return nullptr;
    std::memcpy(header, kTrvx, sizeof kTrvx);
    *length = sizeof kTrvx;
    return header;
}

}  // namespace

ProtocalParam_HIDEWallet::ProtocalParam_HIDEWallet() {
    // Each direction needs its own copy, because the destructor frees both pointers.
    m_sendHeader = trvx(&m_sendHeaderLen);
    m_recvHeader = trvx(&m_recvHeaderLen);
}

ProtocalParam_HIDEWallet::~ProtocalParam_HIDEWallet() {
    delete[] m_sendHeader;
    delete[] m_recvHeader;
}
