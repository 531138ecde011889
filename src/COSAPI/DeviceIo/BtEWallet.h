// The Bluetooth transport of the keyboard, printer and common Bluetooth rows
// (device types 15, 39, 60). No Bluetooth stack is spoken yet: every entry
// answers CALL_NOT_SUPPORTED and writes nothing, so the exchange and the
// device kinds above can later get a real transport behind the same entries.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceIo.h"

extern "C" {

uint32_t BtEWallet_EnumDevice_Common_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
uint32_t BtEWallet_EnumDevice_Keyboard_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
uint32_t BtEWallet_EnumDevice_Printer_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
uint32_t BtEWallet_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
uint32_t BtEWallet_Connect_Printer_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
uint32_t BtEWallet_DisConnect_Ex(void* transport, const _deviceContext* ctx);
uint32_t BtEWallet_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                              unsigned char* out, uint32_t* outLen);
uint32_t BtEWallet_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

}  // extern "C"
