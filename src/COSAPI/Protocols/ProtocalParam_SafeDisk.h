// What one command of the secure disks needs beyond its command set: the
// vendor command block sent ahead of the sector, how many bytes the read
// phase asks for, whether the body goes without sector framing, and which
// phase's request the framer builds (set by each phase).
#pragma once

#include <cstdint>

#include "Protocols/ProtocalParam.h"

// The fields both disk families share.
class ProtocalParam_Sector : public ProtocalParam {
public:
    ~ProtocalParam_Sector() override;

    uint8_t m_rawMode = 0;            // nonzero: a Morvek body goes without sector framing
    uint64_t m_readLen = 0;           // bytes the read phase asks for; at most the frame buffer size
    const uint8_t* m_cdb = nullptr;   // vendor command block, not owned
    uint64_t m_cdbLen = 0;            // its length; one byte on the wire
    uint8_t m_writeFlag = 0;          // 1: the write request; 0: the read request

protected:
    ProtocalParam_Sector() = default;
    ProtocalParam_Sector(const ProtocalParam_Sector&) = default;
    ProtocalParam_Sector& operator=(const ProtocalParam_Sector&) = default;
};

// The record of the SafeDisk family.
class ProtocalParam_SafeDisk : public ProtocalParam_Sector {
public:
    ProtocalParam_SafeDisk() = default;
    ~ProtocalParam_SafeDisk() override;
    ProtocalParam_SafeDisk(const ProtocalParam_SafeDisk&) = default;
    ProtocalParam_SafeDisk& operator=(const ProtocalParam_SafeDisk&) = default;
};

// The record of the Dulk family: the read phase asks for m_readLen bytes
// only when m_hasReadLen is set, else for one sector.
class ProtocalParam_Dulk : public ProtocalParam_Sector {
public:
    ProtocalParam_Dulk() = default;
    ~ProtocalParam_Dulk() override;
    ProtocalParam_Dulk(const ProtocalParam_Dulk&) = default;
    ProtocalParam_Dulk& operator=(const ProtocalParam_Dulk&) = default;

    uint8_t m_hasReadLen = 0;
};
