// Every library setting back at its compiled-in development value: what a
// missing settings file leaves, and what a refused one must leave.
#pragma once

#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "APIs/FPAPI/SecureConnectionSettings.h"

namespace settingstest {

inline void RestoreDevelopmentValues() {
    ModuleSettings::restoreDefaults();
    SecureConnectionSettings::restoreDefaults();
    DiskChannelSettings::restoreDefaults();
    EWalletSettings::restoreDefaults();
    DevAPI_DulkDisk::restoreAuthTags();
    DevAPI_FPDiskQOLN::setGuardBlock(DevAPI_FPDiskQOLN::kDefaultGuardBlock);
}

}  // namespace settingstest
