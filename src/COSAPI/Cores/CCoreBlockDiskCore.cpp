/*
 * Registers the block disk's core, which pairs device management and a disk family over one
 * CCoreCryptStore exchange.
 */
#include "Cores/CCoreBlockDiskCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_CCoreCryptStore.h"
#include "APIs/DevAPI/passthrough/DevAPI_CCoreBlockDisk.h"
#include "APIs/DiskAPI/DiskAPI_CCoreBlockDisk.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::CCoreBlockDiskCore, COSFactory::makeCore<CCoreBlockDiskCore>);
}  // namespace

// Call it through getBaseAPI, which caches the result; a direct call would create a second
// exchange that the families do not share.
uint32_t CCoreBlockDiskCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_CCoreCryptStore>(out); }

uint32_t CCoreBlockDiskCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_CCoreBlockDisk, BaseAPIEx_CCoreCryptStore>(out); }

uint32_t CCoreBlockDiskCore::getDiskAPI(DiskAPI** out) { return makeFamily<DiskAPI_CCoreBlockDisk, BaseAPIEx_CCoreCryptStore>(out); }
