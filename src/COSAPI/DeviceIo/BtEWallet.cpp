/*
 * Supplies three function lists whose entries all answer CALL_NOT_SUPPORTED without looking at
 * their arguments. A call made through a list lands in an exported entry. The enumerators add a
 * name filter and a device type, the printer's connect adds three UUIDs, and both pass the call on
 * to a shared inner helper; the other entries answer by themselves. Nothing is kept between calls,
 * so no order of calls is needed.
 */
#include "DeviceIo/BtEWallet.h"

#include "DeviceIo/DeviceCatalogue.h"
#include "DeviceIo/DeviceIoRet.h"

namespace {

// Device-name filters of the enumerators and the printer's GATT service and
// characteristic UUIDs, kept for the Bluetooth stack that will read them.
constexpr const char* kCommonNameFilter = "";
constexpr const char* kKeyboardNameFilter = "zqKeyboard";
constexpr const char* kPrinterNameFilter = "BR";
constexpr uint32_t kCommonDevType = 15;
constexpr uint32_t kKeyboardDevType = 39;
constexpr uint32_t kPrinterDevType = 60;
// The three UUIDs are the 16-bit ids 0xff00, 0xff01 and 0xff02 written out in full on the
// Bluetooth base UUID; only the first group differs between them.
constexpr const char* kPrinterServiceUuid = "0000ff00-0000-1000-8000-00805f9b34fb";
constexpr const char* kPrinterWriteUuid = "0000ff01-0000-1000-8000-00805f9b34fb";
constexpr const char* kPrinterNotifyUuid = "0000ff02-0000-1000-8000-00805f9b34fb";

// The one place where the three enumerators meet, told apart only by filter and type. *size and
// *count keep whatever the caller put there, so a caller must test the return code before reading
// either as a result.
uint32_t innerEnumDevice(const char* /*nameFilter*/, uint32_t /*devType*/, void* /*context*/, char* /*paths*/,
                         uint32_t* /*size*/, uint32_t* /*count*/) {
    return DeviceIoRet::CALL_NOT_SUPPORTED;
}

uint32_t innerConnect(const char* /*path*/, const _cosDeviceContext* /*ctx*/, const char* /*serviceUuid*/,
                      const char* /*writeUuid*/, const char* /*notifyUuid*/, void** /*transport*/) {
    return DeviceIoRet::CALL_NOT_SUPPORTED;
}

}  // namespace

extern "C" uint32_t BtEWallet_EnumDevice_Common_Ex(void* context, char* paths, uint32_t* size, uint32_t* count) {
    return innerEnumDevice(kCommonNameFilter, kCommonDevType, context, paths, size, count);
}

extern "C" uint32_t BtEWallet_EnumDevice_Keyboard_Ex(void* context, char* paths, uint32_t* size, uint32_t* count) {
    return innerEnumDevice(kKeyboardNameFilter, kKeyboardDevType, context, paths, size, count);
}

extern "C" uint32_t BtEWallet_EnumDevice_Printer_Ex(void* context, char* paths, uint32_t* size, uint32_t* count) {
    return innerEnumDevice(kPrinterNameFilter, kPrinterDevType, context, paths, size, count);
}

extern "C" uint32_t BtEWallet_Connect_Ex(const char* /*path*/, const _cosDeviceContext* /*ctx*/,
                                         void** /*transport*/) {
    return DeviceIoRet::CALL_NOT_SUPPORTED;
}

extern "C" uint32_t BtEWallet_Connect_Printer_Ex(const char* path, const _cosDeviceContext* ctx, void** transport) {
    return innerConnect(path, ctx, kPrinterServiceUuid, kPrinterWriteUuid, kPrinterNotifyUuid, transport);
}

// No connect entry here stores a handle in *transport, so there is nothing to release.
extern "C" uint32_t BtEWallet_DisConnect_Ex(void* /*transport*/, const _deviceContext* /*ctx*/) {
    return DeviceIoRet::CALL_NOT_SUPPORTED;
}

extern "C" uint32_t BtEWallet_SendCmd_Ex(void* /*transport*/, const _deviceContext* /*ctx*/,
                                         const unsigned char* /*in*/, uint32_t /*inLen*/, unsigned char* /*out*/,
                                         uint32_t* /*outLen*/) {
    return DeviceIoRet::CALL_NOT_SUPPORTED;
}

extern "C" uint32_t BtEWallet_Reset_Ex(void* /*transport*/, const _deviceContext* /*ctx*/, unsigned char* /*out*/,
                                       uint32_t* /*outLen*/) {
    return DeviceIoRet::CALL_NOT_SUPPORTED;
}

// The entries are matched to the list's fields by position: enumerate, connect, disconnect, send,
// reset. The keyboard list differs from this one in its enumerator alone.
const DevFuncList g_BluetoothCommon_FuncList = {BtEWallet_EnumDevice_Common_Ex, BtEWallet_Connect_Ex,
                                                BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};
const DevFuncList g_BluetoothKeyboard_FuncList = {BtEWallet_EnumDevice_Keyboard_Ex, BtEWallet_Connect_Ex,
                                                  BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex,
                                                  BtEWallet_Reset_Ex};
// The printer row has its own connect as well as its own enumerator, because its connect passes
// the service, write and notify UUIDs along.
const DevFuncList g_BluetoothPrinter_FuncList = {BtEWallet_EnumDevice_Printer_Ex, BtEWallet_Connect_Printer_Ex,
                                                 BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex,
                                                 BtEWallet_Reset_Ex};
