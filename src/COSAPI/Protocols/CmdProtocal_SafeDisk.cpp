/*
 * Supplies the SafeDisk kind names and record class to the sector framer, which does the wrapping
 * and unwrapping.
 */
#include "Protocols/CmdProtocal_SafeDisk.h"

namespace {

constexpr const char* kKinds[CmdProtocal_Sector::KindCount] = {"CMDSET_MORVEK", "CMDSET_UKEY", "CMDSET_UKEYEX",
                                                                "CMDSET_BINSTREAM", "CMDSET_UKEYBIN"};

}  // namespace

CmdProtocal_SafeDisk::~CmdProtocal_SafeDisk() = default;

std::span<const char* const> CmdProtocal_SafeDisk::acceptedKinds() const { return kKinds; }

// A null param or a record of another class yields null, which the sector framer answers with
// ARGUMENTBAD.
ProtocalParam_Sector* CmdProtocal_SafeDisk::familyRecord(ProtocalParam* param) const {
    return dynamic_cast<ProtocalParam_SafeDisk*>(param);
}
