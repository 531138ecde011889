/*
 * Serves the door-lock module with a HID key exchange and a device-management family over it, and
 * hands CoreRegistrar the function that makes this core.
 */
#include "Cores/HIDLockFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/locks/DevAPI_HIDLockFPModule.h"
#include "COSFactory.h"

uint32_t HIDLockFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

uint32_t HIDLockFPModuleCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_HIDLockFPModule, BaseAPIEx_HIDKey>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::HIDLockFPModuleCore, COSFactory::makeCore<HIDLockFPModuleCore>);
}  // namespace
