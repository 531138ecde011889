/*
 * Builds this boot loader core's device family over a BaseAPIEx_WBFKey exchange, the same type
 * getUserBaseAPI creates, and ties the class to its CoreKind through a file-local registrar.
 */
#include "Cores/USBDizaBootLoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/loaders/DevAPI_USBDizaBootLoader.h"
#include "COSFactory.h"

uint32_t USBDizaBootLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t USBDizaBootLoaderCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_USBDizaBootLoader, BaseAPIEx_WBFKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::USBDizaBootLoaderCore, COSFactory::makeCore<USBDizaBootLoaderCore>);
}  // namespace
