/*
 * Provides the match-on-host device and test families over a BaseAPIEx_WBFKey exchange, and
 * registers under a CoreKind distinct from the full core's.
 */
#include "Cores/WBFMOHFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOHFPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOHFPModulePureCore, COSFactory::makeCore<WBFMOHFPModulePureCore>);
}  // namespace

uint32_t WBFMOHFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOHFPModulePureCore::getDevAPI(DevAPI** out) {
    // Nothing but the out pointer is passed, so the COS type stays in the core.
    return makeFamily<DevAPI_WBFMOHFPModulePure, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOHFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
