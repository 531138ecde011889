/*
 * Pairs BaseAPIEx_WBFKey, made here without a sleep argument, with the FPAPI_WBFMOCFPModule
 * family, and registers the core's maker under its own kind at static initialization.
 */
#include "WBFYAVLMOCFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "COSFactory.h"

uint32_t WBFYAVLMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_WBFKey>(out); }

uint32_t WBFYAVLMOCFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFYAVLMOCFPModuleCore, COSFactory::makeCore<WBFYAVLMOCFPModuleCore>);
}  // namespace
