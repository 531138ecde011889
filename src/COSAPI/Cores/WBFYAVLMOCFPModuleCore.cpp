/*
 * Combines match-on-chip fingerprint and device families, the shared test family and the
 * authenticator family, all over BaseAPIEx_WBFKey, and registers the class under its CoreKind.
 */
#include "Cores/WBFYAVLMOCFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "APIs/YAVLAPI/YAVLAPI_WBFMOH160FPModule.h"
#include "COSFactory.h"

uint32_t WBFYAVLMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFYAVLMOCFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOCFPModuleCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFYAVLMOCFPModuleCore::getTestAPI(TestAPI** out) { return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

uint32_t WBFYAVLMOCFPModuleCore::getYAVLAPI(YAVLAPI** out) {
    // The MOH160 authenticator class serves this match-on-chip core too, so a change to that class
    // affects both kinds of module.
    return makeFamily<YAVLAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFYAVLMOCFPModuleCore, COSFactory::makeCore<WBFYAVLMOCFPModuleCore>);
}  // namespace
