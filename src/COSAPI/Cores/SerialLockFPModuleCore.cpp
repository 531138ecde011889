/*
 * Serves the serial door-lock module with an exchange and a device family that both have
 * lock-specific types.
 */
#include "Cores/SerialLockFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"
#include "APIs/DevAPI/locks/DevAPI_SerialLockFPModule.h"
#include "COSFactory.h"

uint32_t SerialLockFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_SerialLockFPModule>(out); }

// The HID lock core, by contrast, puts its lock family on the general BaseAPIEx_HIDKey.
uint32_t SerialLockFPModuleCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SerialLockFPModule, BaseAPIEx_SerialLockFPModule>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialLockFPModuleCore, COSFactory::makeCore<SerialLockFPModuleCore>);
}  // namespace
