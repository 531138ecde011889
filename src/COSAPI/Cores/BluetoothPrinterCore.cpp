/*
 * Registers the Bluetooth printer core, whose device-management and printer objects share one
 * Bluetooth exchange.
 */
#include "Cores/BluetoothPrinterCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_Bluetooth.h"
#include "APIs/DevAPI/passthrough/DevAPI_BluetoothPrinter.h"
#include "APIs/PrinterAPI/PrinterAPI_BluetoothPrinter.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::BluetoothPrinterCore, COSFactory::makeCore<BluetoothPrinterCore>);
}  // namespace

uint32_t BluetoothPrinterCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_Bluetooth>(out); }

uint32_t BluetoothPrinterCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_BluetoothPrinter, BaseAPIEx_Bluetooth>(out); }

// Whichever getter runs first creates the exchange through getBaseAPI; the other one gets the
// cached pointer, so the order of the two calls is free.
uint32_t BluetoothPrinterCore::getPrinterAPI(PrinterAPI** out) { return makeFamily<PrinterAPI_BluetoothPrinter, BaseAPIEx_Bluetooth>(out); }
