/*
 * Combines the match-on-host fingerprint and device families with the shared WBF test family over
 * BaseAPIEx_WBFKey, and registers the class under its CoreKind.
 */
#include "Cores/WBFMOHFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOHFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOHFPModuleCore, COSFactory::makeCore<WBFMOHFPModuleCore>);
}  // namespace

uint32_t WBFMOHFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFMOHFPModuleCore::getFPAPI(FPAPI** out) {
    // The core's option is passed only to the fingerprint family; the device family below gets the
    // COS type instead.
    return makeFamily<FPAPI_WBFMOHFPModule, BaseAPIEx_WBFKey>(out, m_option);
}

uint32_t WBFMOHFPModuleCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOHFPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFMOHFPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
