/*
 * Passes raw bytes to the plain serial module through a simple exchange and a matching device
 * family.
 */
#include "Cores/SerialSimpleFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "APIs/DevAPI/serial/DevAPI_SerialSimple.h"
#include "COSFactory.h"

uint32_t SerialSimpleFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_SerialSimple>(out); }

// BaseAPIEx_SerialSimple replaces the BaseAPIEx_SerialFPModule exchange of the fuller serial
// cores.
uint32_t SerialSimpleFPModuleCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SerialSimple, BaseAPIEx_SerialSimple>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialSimpleFPModuleCore, COSFactory::makeCore<SerialSimpleFPModuleCore>);
}  // namespace
