// The sector exchange of the Dulk family: the Dulk framer and the
// Dulk-family channel key. The read phase asks for m_readLen bytes only when
// the record's m_hasReadLen is set, else for one sector; a command keeps the
// caller's rule.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_Sector.h"
#include "Protocols/ProtocalParam_SafeDisk.h"

class BaseAPIEx_Dulk : public BaseAPIEx_SectorOf<ProtocalParam_Dulk> {
public:
    BaseAPIEx_Dulk();
    ~BaseAPIEx_Dulk() override;

protected:
    uint64_t readLength(const ProtocalParam_Sector& record) const override;
    void prepareCommandRead(ProtocalParam_Sector& record) const override;
};
