/*
 * Exposes the mass-storage module through its exchange and one raw device-management family.
 */
#include "Cores/MassFenuxH407PureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/DevAPI/DevAPI_FenuxModulePure.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::MassFenuxH407PureCore, COSFactory::makeCore<MassFenuxH407PureCore>);
}  // namespace

uint32_t MassFenuxH407PureCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_FenuxModule>(out); }

uint32_t MassFenuxH407PureCore::getDevAPI(DevAPI** out) {
    // Shares BaseAPIEx_FenuxModule with MassFenuxH407Core, so a change to that exchange affects
    // both cores.
    return makeFamily<DevAPI_FenuxModulePure, BaseAPIEx_FenuxModule>(out);
}
