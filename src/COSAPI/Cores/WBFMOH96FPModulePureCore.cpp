/*
 * Provides the MOH96 device and test families over a BaseAPIEx_WBFKey exchange carrying the core's
 * pause, and registers under its own CoreKind.
 */
#include "Cores/WBFMOH96FPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOH96FPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOH96FPModulePureCore, COSFactory::makeCore<WBFMOH96FPModulePureCore>);
}  // namespace

uint32_t WBFMOH96FPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    // With the one-argument constructor m_sleepMs is 0, so the exchange is built with 0UL.
    return makeExchange<BaseAPIEx_WBFKey>(out, static_cast<unsigned long>(m_sleepMs));
}

uint32_t WBFMOH96FPModulePureCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOH96FPModulePure, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOH96FPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
