/*
 * Registers the HID module keys' core, with fingerprint and device-management objects on one
 * HIDKey exchange.
 */
#include "Cores/FPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_ModuleKey.h"
#include "APIs/FPAPI/FPAPI_ModuleKey.h"
#include "COSFactory.h"

uint32_t FPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

// May run before or after getDevAPI: getBaseAPI creates the exchange once for both.
uint32_t FPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_ModuleKey, BaseAPIEx_HIDKey>(out);
}

uint32_t FPModuleCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_ModuleKey, BaseAPIEx_HIDKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::FPModuleCore, COSFactory::makeCore<FPModuleCore>);
}  // namespace
