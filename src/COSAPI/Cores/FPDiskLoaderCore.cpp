/*
 * Registers the core for a fingerprint disk in its loader, with device management as its only
 * family.
 */
#include "Cores/FPDiskLoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskLoader.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPDiskLoaderCore, COSFactory::makeCore<FPDiskLoaderCore>);
}  // namespace

uint32_t FPDiskLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_SimpleDisk>(out); }

// The PIN, disk and fingerprint getters keep their null defaults here.
uint32_t FPDiskLoaderCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_FPDiskLoader, BaseAPIEx_SimpleDisk>(out);
}
