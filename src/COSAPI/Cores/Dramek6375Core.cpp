/*
 * Registers the 6375 key's core and supplies device-management, SKF and test objects, each
 * constructed on the core's single exchange.
 */
#include "Cores/Dramek6375Core.h"

#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"
#include "APIs/DevAPI/passthrough/DevAPI_6375Dramek.h"
#include "APIs/SKFAPI/SKFAPI_6375Dramek.h"
#include "APIs/TestAPI/TestAPI_6375Dramek.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::Dramek6375Core, COSFactory::makeCore<Dramek6375Core>);
}  // namespace

uint32_t Dramek6375Core::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_6375Dramek>(out); }

// Both template arguments matter: the first is the class to create, the second the type its
// constructor receives, which must be what getUserBaseAPI made.
uint32_t Dramek6375Core::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_6375Dramek, BaseAPIEx_6375Dramek>(out); }

uint32_t Dramek6375Core::getSKFAPI(SKFAPI** out) {
    return makeFamily<SKFAPI_6375Dramek, BaseAPIEx_6375Dramek>(out);
}

uint32_t Dramek6375Core::getTestAPI(TestAPI** out) { return makeFamily<TestAPI_6375Dramek, BaseAPIEx_6375Dramek>(out); }
