/*
 * Combines the MOH96 fingerprint and device families with the shared WBF test family over
 * BaseAPIEx_WBFKey, and registers the class under its CoreKind.
 */
#include "Cores/WBFMOH96FPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOH96FPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH96FPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOH96FPModuleCore, COSFactory::makeCore<WBFMOH96FPModuleCore>);
}  // namespace

uint32_t WBFMOH96FPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    // The core's pause reaches the exchange here, when it is created; the families below are not
    // given it.
    return makeExchange<BaseAPIEx_WBFKey>(out, static_cast<unsigned long>(m_sleepMs));
}

uint32_t WBFMOH96FPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_WBFMOH96FPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOH96FPModuleCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOH96FPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFMOH96FPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
