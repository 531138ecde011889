/*
 * Uses the same WBF exchange type as SKFUKeyCore, switched to cascade mode on creation, under
 * families of its own.
 */
#include "Cores/SKFUartUKeyCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFUartUKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFUartUKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFUartUKey.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::SKFUartUKeyCore, COSFactory::makeCore<SKFUartUKeyCore>);
}  // namespace

uint32_t SKFUartUKeyCore::getUserBaseAPI(BaseAPIEx** out) {
    const uint32_t rc = makeExchange<BaseAPIEx_WBFKey>(out);
    // The mode is set only after success, because on failure *out may hold no usable object. The
    // downcast is valid because makeExchange was asked for exactly this type; change the two
    // together.
    if (rc == OK) static_cast<BaseAPIEx_WBFKey*>(*out)->set_cascade_communicate(true);
    return rc;
}

uint32_t SKFUartUKeyCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SKFUartUKey, BaseAPIEx_WBFKey>(out); }

uint32_t SKFUartUKeyCore::getSKFAPI(SKFAPI** out) { return makeFamily<SKFAPI_SKFUartUKey, BaseAPIEx_WBFKey>(out); }

uint32_t SKFUartUKeyCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_SKFUartUKey, BaseAPIEx_WBFKey>(out); }
