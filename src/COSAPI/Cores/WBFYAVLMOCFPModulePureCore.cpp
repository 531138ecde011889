/*
 * Provides the Pure match-on-chip device family, the shared test family and the authenticator
 * family, all over the BaseAPIEx_WBFKey exchange.
 */
#include "Cores/WBFYAVLMOCFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "APIs/YAVLAPI/YAVLAPI_WBFMOH160FPModule.h"

uint32_t WBFYAVLMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFYAVLMOCFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOCFPModulePure, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOCFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOCFPModulePureCore::getYAVLAPI(YAVLAPI** out) {
    // This is the same authenticator class that the MOH160 cores use, not a match-on-chip variant.
    return makeFamily<YAVLAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}
