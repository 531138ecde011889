/*
 * Joins the device and SKF families that SKFCore also uses with a fingerprint family of its own,
 * all over the HID key exchange.
 */
#include "Cores/SKFMOSKeyCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFKey.h"
#include "APIs/FPAPI/skf/FPAPI_HIDMOSSKFModule.h"
#include "APIs/SKFAPI/SKFAPI_SKFKey.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::SKFMOSKeyCore, COSFactory::makeCore<SKFMOSKeyCore>);
}  // namespace

uint32_t SKFMOSKeyCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_HIDKey>(out);
}

uint32_t SKFMOSKeyCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SKFKey, BaseAPIEx_HIDKey>(out); }

uint32_t SKFMOSKeyCore::getSKFAPI(SKFAPI** out) { return makeFamily<SKFAPI_SKFKey, BaseAPIEx_HIDKey>(out); }

// The fingerprint family is the one that differs from SKFCore, so changes to the shared
// DevAPI_SKFKey or SKFAPI_SKFKey reach both cores.
uint32_t SKFMOSKeyCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_HIDMOSSKFModule, BaseAPIEx_HIDKey>(out); }
