/*
 * Offers a serial module's exchange and a raw-command device family, with no fingerprint or
 * self-test family.
 */
#include "Cores/SerialFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOCFPModulePure.h"
#include "COSFactory.h"

uint32_t SerialFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialFPModulePureCore::getDevAPI(DevAPI** out) {
    // No COS type is passed, unlike the DevAPI_SerialMOCFPModule built by SerialMOCFPModuleCore.
    return makeFamily<DevAPI_SerialMOCFPModulePure, BaseAPIEx_SerialFPModule>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialFPModulePureCore, COSFactory::makeCore<SerialFPModulePureCore>);
}  // namespace
