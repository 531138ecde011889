/*
 * Registers the common CCID reader's core and supplies its exchange, device-management and reader
 * objects.
 */
#include "Cores/CCIDCommonCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "APIs/DevAPI/readers/DevAPI_CCIDCommon.h"
#include "APIs/ReaderAPI/ReaderAPI_CCIDCommon.h"
#include "COSFactory.h"

uint32_t CCIDCommonCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_CCIDKey>(out); }

uint32_t CCIDCommonCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_CCIDCommon, BaseAPIEx_CCIDKey>(out); }

// When the exchange cannot be created, makeFamily returns that error code and builds no reader
// object.
uint32_t CCIDCommonCore::getReaderAPI(ReaderAPI** out) {
    return makeFamily<ReaderAPI_CCIDCommon, BaseAPIEx_CCIDKey>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::CCIDCommonCore, COSFactory::makeCore<CCIDCommonCore>);
}  // namespace
