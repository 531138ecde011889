/*
 * Provides the MOS device and test families over a BaseAPIEx_WBFKey exchange, and registers under
 * its own CoreKind.
 */
#include "Cores/WBFMOSFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOSFPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOSFPModulePureCore, COSFactory::makeCore<WBFMOSFPModulePureCore>);
}  // namespace

uint32_t WBFMOSFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOSFPModulePureCore::getDevAPI(DevAPI** out) {
    // Unlike the other Pure device classes used by these cores, this one also takes the COS type.
    return makeFamily<DevAPI_WBFMOSFPModulePure, BaseAPIEx_WBFKey>(out, cosType());
}

uint32_t WBFMOSFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
