/*
 * Registers the core of the modules offered without fingerprint functions, over a HIDKey exchange.
 */
#include "Cores/HIDFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDMOCFPModulePure.h"
#include "COSFactory.h"

uint32_t HIDFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

// With getFPAPI not overridden, a caller asking for fingerprints gets OK and a null pointer.
uint32_t HIDFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_HIDMOCFPModulePure, BaseAPIEx_HIDKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::HIDFPModulePureCore, COSFactory::makeCore<HIDFPModulePureCore>);
}  // namespace
