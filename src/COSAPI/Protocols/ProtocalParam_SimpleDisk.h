// What one read of the simple disks needs beyond its command set: how many
// bytes the read phase asks for.
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam.h"

class ProtocalParam_SimpleDisk : public ProtocalParam {
public:
    ProtocalParam_SimpleDisk() = default;
    ~ProtocalParam_SimpleDisk() override;
    ProtocalParam_SimpleDisk(const ProtocalParam_SimpleDisk&) = default;
    ProtocalParam_SimpleDisk& operator=(const ProtocalParam_SimpleDisk&) = default;

    uint64_t m_readLen = 0;  // at most the frame buffer size
};
