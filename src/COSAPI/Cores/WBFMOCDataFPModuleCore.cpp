/*
 * Assembles fingerprint, device and test families that all name the BaseAPIEx_WBFKey exchange
 * built by getUserBaseAPI; the registrar pairs the class's factory function with its CoreKind.
 */
#include "Cores/WBFMOCDataFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCDataFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

uint32_t WBFMOCDataFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out, m_sleepMs);
}

uint32_t WBFMOCDataFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_WBFMOCDataFPModule, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOCDataFPModuleCore::getDevAPI(DevAPI** out) {
    // The COS type goes along because this device class also serves other cores in the module
    // family.
    return makeFamily<DevAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFMOCDataFPModuleCore::getTestAPI(TestAPI** out) { return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOCDataFPModuleCore, COSFactory::makeCore<WBFMOCDataFPModuleCore>);
}  // namespace
