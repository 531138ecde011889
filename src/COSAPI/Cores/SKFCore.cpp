/*
 * Builds the SKF, device and fingerprint families over a HID key exchange whose trailing-report
 * setting is optional.
 */
#include "Cores/SKFCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFKey.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::SKFCore, COSFactory::makeCore<SKFCore>);
}  // namespace

uint32_t SKFCore::getUserBaseAPI(BaseAPIEx** out) {
    // This tests whether a value is present, not whether it is nonzero: an option of 0 is still
    // passed on, while an empty one selects the plain exchange.
    if (m_trailingRead) return makeExchange<BaseAPIEx_HIDKey>(out, *m_trailingRead);
    return makeExchange<BaseAPIEx_HIDKey>(out);
}

uint32_t SKFCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SKFKey, BaseAPIEx_HIDKey>(out); }

uint32_t SKFCore::getSKFAPI(SKFAPI** out) { return makeFamily<SKFAPI_SKFKey, BaseAPIEx_HIDKey>(out); }

uint32_t SKFCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_SKFKey, BaseAPIEx_HIDKey>(out); }
