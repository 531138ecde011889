/*
 * Registers the HID keyboard's core, pairing ordinary HIDKey device management with a specially
 * constructed exchange.
 */
#include "Cores/HIDKeyboardCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDKey.h"
#include "COSFactory.h"

// The zero is forwarded to the exchange's constructor; HIDLegacyKeyCore, for one, passes no
// argument.
uint32_t HIDKeyboardCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out, uint8_t{0}); }

uint32_t HIDKeyboardCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_HIDKey, BaseAPIEx_HIDKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::HIDKeyboardCore, COSFactory::makeCore<HIDKeyboardCore>);
}  // namespace
