/*
 * Narrows the sector framer to the Dulk disks by supplying their list of sets and their record
 * type.
 */
#include "Protocols/CmdProtocal_Dulk.h"

namespace {

// Without CMDSET_UKEYBIN, which the Dulk disks do not take.
constexpr const char* kKinds[CmdProtocal_Sector::UKeyBin] = {"CMDSET_MORVEK", "CMDSET_UKEY", "CMDSET_UKEYEX",
                                                             "CMDSET_BINSTREAM"};

}  // namespace

CmdProtocal_Dulk::~CmdProtocal_Dulk() = default;

std::span<const char* const> CmdProtocal_Dulk::acceptedKinds() const { return kKinds; }

ProtocalParam_Sector* CmdProtocal_Dulk::familyRecord(ProtocalParam* param) const {
    // Gives null for a null param or another family's record.
    return dynamic_cast<ProtocalParam_Dulk*>(param);
}
