/*
 * Builds the Pure MOH160 device family, the shared test family and the authenticator family over a
 * BaseAPIEx_WBFKey exchange, and registers the class under its own CoreKind.
 */
#include "Cores/WBFYAVLMOH160FPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "APIs/YAVLAPI/YAVLAPI_WBFMOH160FPModule.h"
#include "COSFactory.h"

uint32_t WBFYAVLMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOH160FPModulePureCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOH160FPModulePure, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOH160FPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOH160FPModulePureCore::getYAVLAPI(YAVLAPI** out) {
    // The authenticator family is the same class the full core returns, so both cores change
    // together with it.
    return makeFamily<YAVLAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFYAVLMOH160FPModulePureCore,
                               COSFactory::makeCore<WBFYAVLMOH160FPModulePureCore>);
}  // namespace
