// The sector framer of the SafeDisk family (the Safe and Safe2 disks, and
// the fingerprint and tax disks through the DulkZQ exchange's key): every
// kind of CmdProtocal_Sector, whole APDUs (CMDSET_UKEYBIN) included.
#pragma once

#include <span>

#include "Protocols/CmdProtocal_Sector.h"

class CmdProtocal_SafeDisk : public CmdProtocal_Sector {
public:
    CmdProtocal_SafeDisk() = default;
    ~CmdProtocal_SafeDisk() override;

protected:
    std::span<const char* const> acceptedKinds() const override;
    ProtocalParam_Sector* familyRecord(ProtocalParam* param) const override;
    bool refusesEmptyData() const override { return false; }
};
