/*
 * Serves the vendor-class SKF keys by building their device, SKF and fingerprint families over
 * BaseAPIEx_WBFKey instead of the HID exchange.
 */
#include "Cores/SKFUKeyCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFUKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFUKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::SKFUKeyCore, COSFactory::makeCore<SKFUKeyCore>);
}  // namespace

uint32_t SKFUKeyCore::getUserBaseAPI(BaseAPIEx** out) {
    // SKFUartUKeyCore creates the same exchange type but then switches cascade mode on; here the
    // exchange is returned as created.
    return makeExchange<BaseAPIEx_WBFKey>(out);
}

uint32_t SKFUKeyCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SKFUKey, BaseAPIEx_WBFKey>(out); }

uint32_t SKFUKeyCore::getSKFAPI(SKFAPI** out) { return makeFamily<SKFAPI_SKFUKey, BaseAPIEx_WBFKey>(out); }

uint32_t SKFUKeyCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_SKFUKey, BaseAPIEx_WBFKey>(out); }
