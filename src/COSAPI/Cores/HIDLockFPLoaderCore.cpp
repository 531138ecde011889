/*
 * Registers the door-lock module loader's core, with device management on a HIDKey exchange.
 */
#include "Cores/HIDLockFPLoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/loaders/DevAPI_HIDLockFPLoader.h"
#include "COSFactory.h"

uint32_t HIDLockFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

// An error from creating the exchange is passed on unchanged, before any loader object is
// allocated.
uint32_t HIDLockFPLoaderCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_HIDLockFPLoader, BaseAPIEx_HIDKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::HIDLockFPLoaderCore, COSFactory::makeCore<HIDLockFPLoaderCore>);
}  // namespace
