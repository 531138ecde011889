/*
 * Registers the Bluetooth keyboard core and builds its exchange and the device-management object
 * that runs on it.
 */
#include "Cores/BluetoothKeyboardCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_Bluetooth.h"
#include "APIs/DevAPI/passthrough/DevAPI_BluetoothKeyboard.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::BluetoothKeyboardCore, COSFactory::makeCore<BluetoothKeyboardCore>);
}  // namespace

uint32_t BluetoothKeyboardCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_Bluetooth>(out); }

// The exchange type must match the one getUserBaseAPI creates, because makeFamily downcasts
// without a check.
uint32_t BluetoothKeyboardCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_BluetoothKeyboard, BaseAPIEx_Bluetooth>(out); }
