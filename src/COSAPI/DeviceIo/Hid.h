// The HID transport: devices with a HID interface (class 3) holding an
// interrupt IN and an interrupt OUT endpoint, reached through libusb. It moves
// the bytes of fixed-size reports and knows nothing of their layout. Its 37
// catalogue rows share Connect, DisConnect and Reset; each has its own
// enumerator and a SendCmd entry that runs the one common exchange.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"

// Device type, enumerator and SendCmd entry of every HID row.
// clang-format off
#define HID_ROWS(X) \
    X(  5, Hid_EnumDevice_EWallet_Enterprise_Ex, Hid_SendCmd_Ex) \
    X(  6, Hid_EnumDevice_EWallet_Solo_Ex,       Hid_SendCmd_Ex) \
    X(  7, Hid_EnumDevice_EWallet_Admin_Ex,      Hid_SendCmd_Ex) \
    X(  8, Hid_EnumDevice_EWallet_Bio_Ex,        Hid_SendCmd_Ex) \
    X(  9, Hid_EnumDevice_CommonKey_Ex,          Hid_SendCmd_Ex) \
    X( 10, Hid_EnumDevice_FPKey_Ex,              Hid_SendCmd_Ex) \
    X( 11, Hid_EnumDevice_Kolbrin_Ex,            Hid_SendCmd_Kolbrin_Ex) \
    X( 12, Hid_EnumDevice_J4_Ex,                 Hid_SendCmd_Ex) \
    X( 21, Hid_EnumDevice_SKFKey_Ex,             Hid_SendCmd_SKF_Ex) \
    X( 22, Hid_EnumDevice_FPModuleKey_Ex,        Hid_SendCmd_FPModuleKey_Ex) \
    X( 25, Hid_EnumDevice_EWallet_Zelq_Ex,       Hid_SendCmd_Ex) \
    X( 26, Hid_EnumDevice_MultiCard_Reader_Ex,   Hid_SendCmd_Ex) \
    X( 29, Hid_EnumDevice_FPModule_Ex,           Hid_SendCmd_FPModule_Ex) \
    X( 35, Hid_EnumDevice_Tindra5_Ex,            Hid_SendCmd_Tindra5_Ex) \
    X( 36, Hid_EnumDevice_Tindra5Loader_Ex,      Hid_SendCmd_Tindra5Loader_Ex) \
    X( 37, Hid_EnumDevice_WBFLoader_Ex,          Hid_SendCmd_WBFLoader_Ex) \
    X( 42, Hid_EnumDevice_Tindra5_QMR_Ex,        Hid_SendCmd_Tindra5_QMR_Ex) \
    X( 44, Hid_EnumDevice_Tindra5_TEMRAK_Ex,     Hid_SendCmd_Tindra5_TEMRAK_Ex) \
    X( 45, Hid_EnumDevice_Legacy_GMKey_Ex,       Hid_SendCmd_Legacy_GMKey_Ex) \
    X( 46, Hid_EnumDevice_Obrant_Ex,             Hid_SendCmd_Obrant_Ex) \
    X( 49, Hid_EnumDevice_MOCH_QMR_Ex,           Hid_SendCmd_MOCH_QMR_Ex) \
    X( 53, Hid_EnumDevice_HD_Obrant_Ex,          Hid_SendCmd_HD_Obrant_Ex) \
    X( 56, Hid_EnumDevice_MOCHLoader_Ex,         Hid_SendCmd_MOCHLoader_Ex) \
    X( 57, Hid_EnumDevice_Vein_Sarvek_Ex,        Hid_SendCmd_Vein_Sarvek_Ex) \
    X( 59, Hid_EnumDevice_MOCLoader_Ex,          Hid_SendCmd_MOCLoader_Ex) \
    X( 61, Hid_EnumDevice_H418_Ex,               Hid_SendCmd_H418_Ex) \
    X( 62, Hid_EnumDevice_H418Loader_Ex,         Hid_SendCmd_H418Loader_Ex) \
    X( 63, Hid_EnumDevice_Vatri_Ex,              Hid_SendCmd_Vatri_Ex) \
    X( 80, Hid_EnumDevice_Harnexo_Ex,            Hid_SendCmd_Harnexo_Ex) \
    X( 81, Hid_EnumDevice_KTE859_Ex,             Hid_SendCmd_KTE859_Ex) \
    X( 83, Hid_EnumDevice_QuidarLoader_Ex,       Hid_SendCmd_QuidarLoader_Ex) \
    X( 90, Hid_EnumDevice_ZQ379Loader_Ex,        Hid_SendCmd_ZQ379Loader_Ex) \
    X( 91, Hid_EnumDevice_ZQ379_Ex,              Hid_SendCmd_ZQ379_Ex) \
    X( 96, Hid_EnumDevice_ZQ416Loader_Ex,        Hid_SendCmd_ZQ416Loader_Ex) \
    X(103, Hid_EnumDevice_ZQ438Loader_Ex,        Hid_SendCmd_ZQ438Loader_Ex) \
    X(111, Hid_EnumDevice_RW817_Ex,              Hid_SendCmd_RW817_Ex) \
    X(112, Hid_EnumDevice_RW817Loader_Ex,        Hid_SendCmd_RW817Loader_Ex)

// The named SendCmd entries; Hid_SendCmd_Ex is the common one.
#define HID_NAMED_SENDCMDS(X) \
    X(Hid_SendCmd_SKF_Ex) X(Hid_SendCmd_Kolbrin_Ex) X(Hid_SendCmd_FPModuleKey_Ex) X(Hid_SendCmd_FPModule_Ex) \
    X(Hid_SendCmd_Tindra5_Ex) X(Hid_SendCmd_Tindra5_QMR_Ex) X(Hid_SendCmd_Tindra5_TEMRAK_Ex) \
    X(Hid_SendCmd_Tindra5Loader_Ex) X(Hid_SendCmd_WBFLoader_Ex) X(Hid_SendCmd_Legacy_GMKey_Ex) \
    X(Hid_SendCmd_Obrant_Ex) X(Hid_SendCmd_HD_Obrant_Ex) X(Hid_SendCmd_MOCH_QMR_Ex) X(Hid_SendCmd_MOCHLoader_Ex) \
    X(Hid_SendCmd_Vein_Sarvek_Ex) X(Hid_SendCmd_MOCLoader_Ex) X(Hid_SendCmd_H418_Ex) X(Hid_SendCmd_H418Loader_Ex) \
    X(Hid_SendCmd_Vatri_Ex) X(Hid_SendCmd_Harnexo_Ex) X(Hid_SendCmd_KTE859_Ex) X(Hid_SendCmd_QuidarLoader_Ex) \
    X(Hid_SendCmd_ZQ379Loader_Ex) X(Hid_SendCmd_ZQ379_Ex) X(Hid_SendCmd_ZQ416Loader_Ex) \
    X(Hid_SendCmd_ZQ438Loader_Ex) X(Hid_SendCmd_RW817_Ex) X(Hid_SendCmd_RW817Loader_Ex)
// clang-format on

extern "C" {

#define HID_DECLARE_ENUMERATOR(type, name, sendCmd) \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count);
HID_ROWS(HID_DECLARE_ENUMERATOR)
#undef HID_DECLARE_ENUMERATOR

// The connect context is not read. Sleeps 128 ms before returning.
uint32_t Hid_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
// Releases the interface (attaching a detached kernel driver again), closes
// the device; 0 for a non-null handle.
uint32_t Hid_DisConnect_Ex(void* transport, const _deviceContext* ctx);
// One exchange (write, read, or write then read, by ctx->mode) under the
// path's named lock.
uint32_t Hid_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                        unsigned char* out, uint32_t* outLen);
#define HID_DECLARE_SENDCMD(name)                                                                               \
    uint32_t name(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,         \
                  unsigned char* out, uint32_t* outLen);
HID_NAMED_SENDCMDS(HID_DECLARE_SENDCMD)
#undef HID_DECLARE_SENDCMD
// Does nothing.
uint32_t Hid_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

}  // extern "C"
