// The USB bulk-only disk transport: disks driven directly over libusb,
// speaking the USB Mass Storage Bulk-Only Transport on their mass-storage
// interface (class 8, subclass 1 or 6, protocol 0x50): a command block
// wrapper, a data phase and a command status wrapper per exchange. Its seven
// catalogue rows share Connect, DisConnect, SendCmd and Reset and differ
// only in the enumerator's vendor:product ids.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"

// Device type and enumerator name of every bulk-only row.
// clang-format off
#define MASSSTORAGE_LIBUSB_ENUMERATORS(X) \
    X( 24, MassStorage_EnumDevice_BlockDisk_Ex_Libusb) \
    X( 28, MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb) \
    X( 34, MassStorage_EnumDevice_FenuxH407_Ex_Libusb) \
    X( 43, MassStorage_EnumDevice_SarvekDisk_Ex_Libusb) \
    X( 50, MassStorage_EnumDevice_TaxDisk_Ex_Libusb) \
    X(107, MassStorage_EnumDevice_Block2Disk_Ex_Libusb) \
    X(108, MassStorage_EnumDevice_ZQDisk_Ex_Libusb)
// clang-format on

// Command block and command status wrapper sizes and signatures.
constexpr uint32_t kBulkOnlyCbwBytes = 31;
constexpr uint32_t kBulkOnlyCswBytes = 13;
constexpr uint32_t kBulkOnlyCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kBulkOnlyCswSignature = 0x53425355;  // "USBS"

extern "C" {

#define MASSSTORAGE_LIBUSB_DECLARE_ENUMERATOR(type, name) \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count);
MASSSTORAGE_LIBUSB_ENUMERATORS(MASSSTORAGE_LIBUSB_DECLARE_ENUMERATOR)
#undef MASSSTORAGE_LIBUSB_DECLARE_ENUMERATOR

// The connect context is not read; the interface is claimed only when the
// kernel's disk driver turns the first command away.
uint32_t MassStorage_Connect_Ex_Libusb(const char* path, const _cosDeviceContext* ctx, void** transport);
// Gives the interface back to the kernel's driver; 0 for a non-null handle.
uint32_t MassStorage_DisConnect_Ex_Libusb(void* transport, const _deviceContext* ctx);
// One command block under the path's lock: mode 1 writes the data after the
// block, mode 2 reads *outLen bytes. Output and its length are required in
// both modes.
uint32_t MassStorage_SendCmd_Ex_Libusb(void* transport, const _deviceContext* ctx, const unsigned char* in,
                                       uint32_t inLen, unsigned char* out, uint32_t* outLen);
// Does nothing.
uint32_t MassStorage_Reset_Ex_Libusb(void* transport, const _deviceContext* ctx, unsigned char* out,
                                     uint32_t* outLen);

}  // extern "C"
