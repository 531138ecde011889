/*
 * Registers the e-wallet loaders' core, offering device management over a HIDKey exchange.
 */
#include "Cores/EWalletLoaderCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/loaders/DevAPI_EWalletLoader.h"
#include "COSFactory.h"

uint32_t EWalletLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

// Only this family is overridden, so getEWalletAPI still yields null with OK.
uint32_t EWalletLoaderCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_EWalletLoader, BaseAPIEx_HIDKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::EWalletLoaderCore, COSFactory::makeCore<EWalletLoaderCore>);
}  // namespace
