/*
 * Reaches the serial modules' loader through device management alone, over the same exchange type
 * as the running modules.
 */
#include "Cores/SerialFPLoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/loaders/DevAPI_SerialFPLoader.h"
#include "COSFactory.h"

uint32_t SerialFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_SerialFPModule>(out); }

// Only this family sets the loader apart from the module cores on BaseAPIEx_SerialFPModule.
uint32_t SerialFPLoaderCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SerialFPLoader, BaseAPIEx_SerialFPModule>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialFPLoaderCore, COSFactory::makeCore<SerialFPLoaderCore>);
}  // namespace
