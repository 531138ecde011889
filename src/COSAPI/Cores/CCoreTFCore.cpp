/*
 * Registers the CCore TF card's core and builds its device-management, PIN and WJETAPI objects on
 * one CCore exchange.
 */
#include "Cores/CCoreTFCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "APIs/AuthAPI/AuthAPI_CCoreTF.h"
#include "APIs/DevAPI/passthrough/DevAPI_CCoreTF.h"
#include "APIs/WJETAPI/WJETAPI_CCoreTF.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::CCoreTFCore, COSFactory::makeCore<CCoreTFCore>);
}  // namespace

uint32_t CCoreTFCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_CCore>(out); }

uint32_t CCoreTFCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_CCoreTF, BaseAPIEx_CCore>(out); }

uint32_t CCoreTFCore::getAuthAPI(AuthAPI** out) { return makeFamily<AuthAPI_CCoreTF, BaseAPIEx_CCore>(out); }

// Families without an override in this class, such as disk or printer, yield a null pointer with
// OK, not an error.
uint32_t CCoreTFCore::getWJETAPI(WJETAPI** out) { return makeFamily<WJETAPI_CCoreTF, BaseAPIEx_CCore>(out); }
