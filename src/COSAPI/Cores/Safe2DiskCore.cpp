/*
 * Ties the Safe2 disk's own PIN and sector families to the device management and exchange it
 * shares with SafeDiskCore.
 */
#include "Cores/Safe2DiskCore.h"

#include "APIs/AuthAPI/disks/AuthAPI_Safe2Disk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/DevAPI/disks/DevAPI_SafeDisk.h"
#include "APIs/DiskAPI/disks/DiskAPI_Safe2Disk.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::Safe2DiskCore, COSFactory::makeCore<Safe2DiskCore>);
}  // namespace

uint32_t Safe2DiskCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_SafeDisk>(out); }

// SafeDiskCore uses this same family, so a change made for one disk line reaches the other; the
// authentication and disk families are specific to Safe2.
uint32_t Safe2DiskCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SafeDisk, BaseAPIEx_SafeDisk>(out); }

uint32_t Safe2DiskCore::getAuthAPI(AuthAPI** out) { return makeFamily<AuthAPI_Safe2Disk, BaseAPIEx_SafeDisk>(out); }

uint32_t Safe2DiskCore::getDiskAPI(DiskAPI** out) { return makeFamily<DiskAPI_Safe2Disk, BaseAPIEx_SafeDisk>(out); }
