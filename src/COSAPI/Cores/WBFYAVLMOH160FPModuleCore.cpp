/*
 * Adds the authenticator family to the set the plain MOH160 core builds: the fingerprint, device
 * and test classes are the same, all over BaseAPIEx_WBFKey. A registrar pairs the class with its
 * own CoreKind.
 */
#include "Cores/WBFYAVLMOH160FPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH160FPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "APIs/YAVLAPI/YAVLAPI_WBFMOH160FPModule.h"
#include "COSFactory.h"

uint32_t WBFYAVLMOH160FPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFYAVLMOH160FPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOH160FPModuleCore::getDevAPI(DevAPI** out) {
    // The COS type is forwarded as in the plain MOH160 core, since both build the same device
    // class.
    return makeFamily<DevAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFYAVLMOH160FPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFYAVLMOH160FPModuleCore::getYAVLAPI(YAVLAPI** out) {
    return makeFamily<YAVLAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFYAVLMOH160FPModuleCore, COSFactory::makeCore<WBFYAVLMOH160FPModuleCore>);
}  // namespace
