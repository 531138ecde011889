// The vendor-class USB transport: devices with a vendor-specific interface
// (class 0xff) holding a bulk IN and a bulk OUT endpoint, reached through
// libusb. Its 47 catalogue rows share Connect, DisConnect, SendCmd and Reset
// and differ only in the enumerator's vendor:product ids.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"

// Device type and enumerator name of every vendor-class row.
// clang-format off
#define USBWBF_ENUMERATORS(X) \
    X( 30, USBWBF_EnumDevice_Ex) \
    X( 47, USBWBF_EnumDevice_MOH_QMR_Ex) \
    X( 48, USBWBF_EnumDevice_MOCH_QMR_Ex) \
    X( 54, USBWBF_EnumDevice_MOS_Obrant_Ex) \
    X( 55, USBWBF_EnumDevice_MOH_H656_Ex) \
    X( 58, USBWBF_EnumDevice_MOH_7KEW_Ex) \
    X( 64, USBWBF_EnumDevice_Vatri_Ex) \
    X( 65, USBWBF_EnumDevice_MOS_H645_OC263_Ex) \
    X( 66, USBWBF_EnumDevice_MOS_H645_W5_Ex) \
    X( 67, USBWBF_EnumDevice_DUKO_Ex) \
    X( 68, USBWBF_EnumDevice_MOCH_5KUL_Ex) \
    X( 69, USBWBF_EnumDevice_MOCH_859_7KEW_Ex) \
    X( 70, USBWBF_EnumDevice_MOCH_859_ZQ_Ex) \
    X( 71, USBWBF_EnumDevice_MOCH_UDREMO_Ex) \
    X( 72, USBWBF_EnumDevice_MOCH_QMR_8R51_Ex) \
    X( 73, USBWBF_EnumDevice_MOCH_H529_Ex) \
    X( 74, USBWBF_EnumDevice_MOS_GUMOL_ZEB41_Ex) \
    X( 75, USBWBF_EnumDevice_MOS_GUMOL_W5_Ex) \
    X( 76, USBWBF_EnumDevice_DUKO_Loader_Ex) \
    X( 77, USBWBF_EnumDevice_MOCH_QW57_Ex) \
    X( 78, USBWBF_EnumDevice_DUKO96_Ex) \
    X( 79, USBWBF_EnumDevice_Mirrock_Ex) \
    X( 82, USBWBF_EnumDevice_Quidar_Ex) \
    X( 84, USBWBF_EnumDevice_Bernisk_Ex) \
    X( 85, USBWBF_EnumDevice_MOCH_ZQ362_Ex) \
    X( 86, USBWBF_EnumDevice_MOCH_ZQ384_Ex) \
    X( 87, USBWBF_EnumDevice_ZQ390_Ex) \
    X( 89, USBWBF_EnumDevice_MOCH_ZQ379_Ex) \
    X( 92, USBWBF_EnumDevice_MOCH_Keyboard_Ex) \
    X( 93, USBWBF_EnumDevice_Mock_SPI_Ex) \
    X( 94, USBWBF_EnumDevice_ZQ438_Ex) \
    X( 95, USBWBF_EnumDevice_DizaBootloader_Ex) \
    X( 97, USBWBF_EnumDevice_K5E859D_Ex) \
    X( 98, USBWBF_EnumDevice_ZQ405_Ex) \
    X( 99, USBWBF_EnumDevice_Vein_Sarvek_Ex) \
    X(100, USBWBF_EnumDevice_ZQ447_Ex) \
    X(101, USBWBF_EnumDevice_ZQ5XX_Ex) \
    X(104, USBWBF_EnumDevice_MOCH_Fido_7kew_Ex) \
    X(105, USBWBF_EnumDevice_SKFKey_Ex) \
    X(106, USBWBF_EnumDevice_Common80_Ex) \
    X(109, USBWBF_EnumDevice_ZQ438B_Ex) \
    X(110, USBWBF_EnumDevice_ZQ416_Ex) \
    X(113, USBWBF_EnumDevice_V291_Ex) \
    X(115, USBWBF_EnumDevice_WirelessKey_Ex) \
    X(116, USBWBF_EnumDevice_Common96_Ex) \
    X(117, USBWBF_EnumDevice_Common160_Ex) \
    X(118, USBWBF_EnumDevice_DownloadTool_Ex)
// clang-format on

extern "C" {

#define USBWBF_DECLARE_ENUMERATOR(type, name) \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count);
USBWBF_ENUMERATORS(USBWBF_DECLARE_ENUMERATOR)
#undef USBWBF_DECLARE_ENUMERATOR

// The connect context is not read.
uint32_t USBWBF_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
// Always 0 for a non-null handle; the handle is gone afterwards.
uint32_t USBWBF_DisConnect_Ex(void* transport, const _deviceContext* ctx);
// One exchange (write, read, or write then read, by ctx->mode) under the
// path's lock, or a selective-suspend request (ctx->operation 8).
uint32_t USBWBF_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                           unsigned char* out, uint32_t* outLen);
// Does nothing.
uint32_t USBWBF_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

// libusb result → transport code of this transport.
uint32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int libusbCode);

}  // extern "C"
