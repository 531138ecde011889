/*
 * Joins the line loader's device family to a BaseAPIEx_WBFKey exchange created without a pause
 * argument, and registers the core's factory function under its CoreKind.
 */
#include "Cores/WBFFPLoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/loaders/DevAPI_WBFFPLoader.h"
#include "COSFactory.h"

uint32_t WBFFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFFPLoaderCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_WBFFPLoader, BaseAPIEx_WBFKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFFPLoaderCore, COSFactory::makeCore<WBFFPLoaderCore>);
}  // namespace
