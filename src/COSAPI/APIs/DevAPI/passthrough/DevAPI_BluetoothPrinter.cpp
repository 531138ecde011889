/*
 * Sends raw bytes through the shared passThrough with a Bluetooth parameter made for each call;
 * null arguments are refused there.
 */
#include "APIs/DevAPI/passthrough/DevAPI_BluetoothPrinter.h"

uint32_t DevAPI_BluetoothPrinter::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                              size_t inLength, uint8_t* out, size_t* outLength) {
    ProtocalParam_Bluetooth param;
    return passThrough(handle, settings, param, in, inLength, out, outLength);
}
