/*
 * Serves the H634 loader with one device family over BaseAPIEx_SerialRAQ, not the exchange
 * SerialFPLoaderCore uses.
 */
#include "Cores/SerialH634LoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialRAQ.h"
#include "APIs/DevAPI/loaders/DevAPI_SerialH634Loader.h"
#include "COSFactory.h"

uint32_t SerialH634LoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_SerialRAQ>(out); }

// Both loaders are serial, but their exchange types are not interchangeable here.
uint32_t SerialH634LoaderCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SerialH634Loader, BaseAPIEx_SerialRAQ>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialH634LoaderCore, COSFactory::makeCore<SerialH634LoaderCore>);
}  // namespace
