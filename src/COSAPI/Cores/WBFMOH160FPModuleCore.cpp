/*
 * Combines the MOH160 fingerprint and device families with the shared WBF test family, all over
 * BaseAPIEx_WBFKey, and registers the class under its CoreKind.
 */
#include "Cores/WBFMOH160FPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH160FPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOH160FPModuleCore, COSFactory::makeCore<WBFMOH160FPModuleCore>);
}  // namespace

uint32_t WBFMOH160FPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFMOH160FPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOH160FPModuleCore::getDevAPI(DevAPI** out) {
    // The COS type this core was constructed with travels on to the device family; the fingerprint
    // and test families do not receive it.
    return makeFamily<DevAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFMOH160FPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
