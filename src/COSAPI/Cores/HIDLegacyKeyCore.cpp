/*
 * Registers the first-generation HID keys' core over the HIDKey exchange.
 */
#include "Cores/HIDLegacyKeyCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDLegacyKey.h"
#include "COSFactory.h"

uint32_t HIDLegacyKeyCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

// What sets these keys apart here is the device-management class; the exchange is created with its
// default arguments.
uint32_t HIDLegacyKeyCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_HIDLegacyKey, BaseAPIEx_HIDKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::HIDLegacyKeyCore, COSFactory::makeCore<HIDLegacyKeyCore>);
}  // namespace
