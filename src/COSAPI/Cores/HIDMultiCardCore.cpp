/*
 * Gives the multi-card reader two families, device management and reader commands, both built over
 * the HID key exchange that getUserBaseAPI also creates.
 */
#include "Cores/HIDMultiCardCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/readers/DevAPI_HIDMultiCard.h"
#include "APIs/ReaderAPI/ReaderAPI_HIDMultiCard.h"
#include "COSFactory.h"

uint32_t HIDMultiCardCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

uint32_t HIDMultiCardCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_HIDMultiCard, BaseAPIEx_HIDKey>(out);
}

uint32_t HIDMultiCardCore::getReaderAPI(ReaderAPI** out) {
    // The exchange type must stay the one getUserBaseAPI names, so switch both together.
    return makeFamily<ReaderAPI_HIDMultiCard, BaseAPIEx_HIDKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::HIDMultiCardCore, COSFactory::makeCore<HIDMultiCardCore>);
}  // namespace
