/*
 * Pairs the general key families, FPAPI_Key for fingerprints and DevAPI_HIDKey for device
 * management, with the HID key exchange.
 */
#include "Cores/KolbrinUKeyCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDKey.h"
#include "APIs/FPAPI/FPAPI_Key.h"
#include "COSFactory.h"

uint32_t KolbrinUKeyCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

uint32_t KolbrinUKeyCore::getFPAPI(FPAPI** out) {
    // FPAPI_Key names no transport itself; the second template argument is what ties it to HID
    // here.
    return makeFamily<FPAPI_Key, BaseAPIEx_HIDKey>(out);
}

uint32_t KolbrinUKeyCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_HIDKey, BaseAPIEx_HIDKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::KolbrinUKeyCore, COSFactory::makeCore<KolbrinUKeyCore>);
}  // namespace
