/*
 * Assembles the fingerprint, device and test families over one exchange type, BaseAPIEx_WBFKey,
 * and offers the class to the factory through a registrar.
 */
#include "Cores/WBFMOCFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

uint32_t WBFMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    // m_sleepMs is already unsigned long here, so it needs no cast, unlike in the Pure core.
    return makeExchange<BaseAPIEx_WBFKey>(out, m_sleepMs);
}

uint32_t WBFMOCFPModuleCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out); }

uint32_t WBFMOCFPModuleCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out, m_cosType);
}

uint32_t WBFMOCFPModuleCore::getTestAPI(TestAPI** out) { return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOCFPModuleCore, COSFactory::makeCore<WBFMOCFPModuleCore>);
}  // namespace
