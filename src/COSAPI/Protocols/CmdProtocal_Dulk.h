// The sector framer of the Dulk family: the kinds of CmdProtocal_Sector but
// whole APDUs, and a Morvek set with a data pointer of length 0 is refused.
#pragma once

#include <span>

#include "Protocols/CmdProtocal_Sector.h"

class CmdProtocal_Dulk : public CmdProtocal_Sector {
public:
    CmdProtocal_Dulk() = default;
    ~CmdProtocal_Dulk() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    ProtocalParam_Sector* familyRecord(ProtocalParam* param) const override;
    bool refusesEmptyData() const override { return true; }
};
