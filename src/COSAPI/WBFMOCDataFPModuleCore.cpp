/*
 * Supplies this core's exchange object, built with m_sleepMs, and its FPAPI object, both based on
 * BaseAPIEx_WBFKey; kRegistrar ties the core's kind to its maker during static initialization.
 */
#include "WBFMOCDataFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_WBFMOCDataFPModule.h"
#include "COSFactory.h"

uint32_t WBFMOCDataFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out, m_sleepMs);
}

uint32_t WBFMOCDataFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_WBFMOCDataFPModule, BaseAPIEx_WBFKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOCDataFPModuleCore, COSFactory::makeCore<WBFMOCDataFPModuleCore>);
}  // namespace
