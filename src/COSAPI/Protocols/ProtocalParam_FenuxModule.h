// What one command of the mass-storage module needs beyond its command set:
// how many bytes the read phase asks for, and which phase's request the
// framer builds. The exchange sets the phase in its own copy.
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam.h"

class ProtocalParam_FenuxModule : public ProtocalParam {
public:
    // Bytes the read phase asks for when no read length is given.
    static constexpr uint64_t kDefaultReadLen = 1000;

    ProtocalParam_FenuxModule() = default;
    ~ProtocalParam_FenuxModule() override;
    ProtocalParam_FenuxModule(const ProtocalParam_FenuxModule&) = default;
    ProtocalParam_FenuxModule& operator=(const ProtocalParam_FenuxModule&) = default;

    uint8_t m_hasReadLen = 0;  // nonzero: the read phase asks for m_readLen bytes
    uint64_t m_readLen = 0;    // at most the frame buffer size
    uint8_t m_writeFlag = 0;   // 1: the write request; 0: the read request
};
