/*
 * Combines the MOS fingerprint and device families with the shared WBF test family over
 * BaseAPIEx_WBFKey, and registers the class under its CoreKind.
 */
#include "Cores/WBFMOSFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOSFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOSFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOSFPModuleCore, COSFactory::makeCore<WBFMOSFPModuleCore>);
}  // namespace

uint32_t WBFMOSFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFMOSFPModuleCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_WBFMOSFPModule, BaseAPIEx_WBFKey>(out); }

uint32_t WBFMOSFPModuleCore::getDevAPI(DevAPI** out) {
    // The device family depends on the COS type as well as the exchange, so the constructor's
    // value is forwarded.
    return makeFamily<DevAPI_WBFMOSFPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFMOSFPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
