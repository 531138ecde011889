// The sector exchange of the SafeDisk family (the Safe and Safe2 disks):
// the SafeDisk framer and the SafeDisk-family channel key. The read phase
// asks for the record's m_readLen bytes; a command reads one sector.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_Sector.h"
#include "Protocols/ProtocalParam_SafeDisk.h"

class BaseAPIEx_SafeDisk : public BaseAPIEx_SectorOf<ProtocalParam_SafeDisk> {
public:
    BaseAPIEx_SafeDisk();
    ~BaseAPIEx_SafeDisk() override;

protected:
    uint64_t readLength(const ProtocalParam_Sector& record) const override;
    void prepareCommandRead(ProtocalParam_Sector& record) const override;
};
