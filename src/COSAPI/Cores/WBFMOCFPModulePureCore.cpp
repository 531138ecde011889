/*
 * Offers device and test families over a BaseAPIEx_WBFKey exchange, and registers the core under
 * its own CoreKind, separate from the full core's.
 */
#include "Cores/WBFMOCFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOCFPModulePureCore, COSFactory::makeCore<WBFMOCFPModulePureCore>);
}  // namespace

uint32_t WBFMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    // The cast gives the exchange an unsigned long, as the full core's field does.
    return makeExchange<BaseAPIEx_WBFKey>(out, static_cast<unsigned long>(m_sleepMs));
}

uint32_t WBFMOCFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFMOCFPModulePure, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOCFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
