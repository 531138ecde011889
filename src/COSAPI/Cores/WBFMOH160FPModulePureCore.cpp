/*
 * Provides MOH160 device and test families over a BaseAPIEx_WBFKey exchange created without a
 * pause argument, and registers under its own CoreKind.
 */
#include "Cores/WBFMOH160FPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOH160FPModulePureCore, COSFactory::makeCore<WBFMOH160FPModulePureCore>);
}  // namespace

uint32_t WBFMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOH160FPModulePureCore::getDevAPI(DevAPI** out) {
    // Takes no COS type, whereas the full MOH160 core passes m_cosType to its device class.
    return makeFamily<DevAPI_WBFMOH160FPModulePure, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOH160FPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
