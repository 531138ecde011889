/*
 * Creates a WBFKey exchange with a configurable pause and the loader's device family over it.
 */
#include "Cores/WBFFPLoader2Core.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFFPLoader2.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::WBFFPLoader2Core, COSFactory::makeCore<WBFFPLoader2Core>);
}  // namespace

uint32_t WBFFPLoader2Core::getUserBaseAPI(BaseAPIEx** out) {
    // The pause is stored as uint32_t and passed as unsigned long; 0 means none.
    return makeExchange<BaseAPIEx_WBFKey>(out, static_cast<unsigned long>(m_sleepMs));
}

uint32_t WBFFPLoader2Core::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_WBFFPLoader2, BaseAPIEx_WBFKey>(out);
}
