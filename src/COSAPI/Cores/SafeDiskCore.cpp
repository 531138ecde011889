/*
 * Gives the Safe disks device management and sector access over the SafeDisk exchange.
 */
#include "Cores/SafeDiskCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/DevAPI/disks/DevAPI_SafeDisk.h"
#include "APIs/DiskAPI/disks/DiskAPI_SafeDisk.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::SafeDiskCore, COSFactory::makeCore<SafeDiskCore>);
}  // namespace

uint32_t SafeDiskCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_SafeDisk>(out); }

uint32_t SafeDiskCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SafeDisk, BaseAPIEx_SafeDisk>(out); }

// Only the sector family differs from Safe2DiskCore's choices for the same calls; this core
// overrides no getAuthAPI.
uint32_t SafeDiskCore::getDiskAPI(DiskAPI** out) { return makeFamily<DiskAPI_SafeDisk, BaseAPIEx_SafeDisk>(out); }
