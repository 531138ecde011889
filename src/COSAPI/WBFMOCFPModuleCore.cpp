/*
 * Builds the core's exchange object with m_sleepMs and its FPAPI object on the same
 * BaseAPIEx_WBFKey type, while kRegistrar registers the core's maker under its kind at static
 * initialization.
 */
#include "WBFMOCFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "COSFactory.h"

uint32_t WBFMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out, m_sleepMs);
}

uint32_t WBFMOCFPModuleCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFMOCFPModuleCore, COSFactory::makeCore<WBFMOCFPModuleCore>);
}  // namespace
