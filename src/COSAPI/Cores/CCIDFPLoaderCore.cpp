/*
 * Registers the fingerprint loader's core and builds its device management on a CCIDKey exchange.
 */
#include "Cores/CCIDFPLoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "APIs/DevAPI/loaders/DevAPI_CCIDFPLoader.h"
#include "COSFactory.h"

// The allocation does not throw; running out of memory comes back as HOST_MEMORY.
uint32_t CCIDFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_CCIDKey>(out); }

uint32_t CCIDFPLoaderCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_CCIDFPLoader, BaseAPIEx_CCIDKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::CCIDFPLoaderCore, COSFactory::makeCore<CCIDFPLoaderCore>);
}  // namespace
