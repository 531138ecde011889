// The SCSI pass-through disk transport: disks found through the SCSI device
// attributes in sysfs, opened read-only by their device node, and driven one
// SCSI command block per exchange with the SG_IO request. Its ten catalogue
// rows share Connect, DisConnect, SendCmd and Reset and differ only in the
// vendor strings their enumerator accepts.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"

// Where the SCSI devices are listed.
constexpr const char* kMassStorageScsiDevicesDir = "/sys/bus/scsi/devices";
// Where their nodes are looked for.
constexpr const char* kMassStorageDevDir = "/dev";

// Device type and enumerator name of every SCSI pass-through row.
// clang-format off
#define MASSSTORAGE_SCSI_ENUMERATORS(X) \
    X(16, MassStorage_EnumDevice_Ex) \
    X(17, MassStorage_EnumDevice_3639_Ex) \
    X(18, MassStorage_EnumDevice_3861_Ex) \
    X(19, MassStorage_EnumDevice_261_Ex) \
    X(23, MassStorage_EnumDevice_QOLNDisk_Ex) \
    X(27, MassStorage_EnumDevice_BolmiDisk1_Ex) \
    X(31, MassStorage_EnumDevice_FPDisk_TestCOS_Ex) \
    X(32, MassStorage_EnumDevice_BolmiDisk2_Ex) \
    X(33, MassStorage_EnumDevice_BolmiDisk3_Ex) \
    X(38, MassStorage_EnumDevice_TFCard_Ex)
// clang-format on

extern "C" {

#define MASSSTORAGE_DECLARE_ENUMERATOR(type, name) \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count);
MASSSTORAGE_SCSI_ENUMERATORS(MASSSTORAGE_DECLARE_ENUMERATOR)
#undef MASSSTORAGE_DECLARE_ENUMERATOR

// Opens a block or character device node read-only; the connect context is
// not read.
uint32_t MassStorage_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
// Closes and frees; 0 for a non-null handle.
uint32_t MassStorage_DisConnect_Ex(void* transport, const _deviceContext* ctx);
// One command block under the path's lock: mode 1 writes the data after the
// block (none: no data phase), mode 2 reads up to *outLen bytes and sets
// *outLen to the bytes the disk actually sent.
uint32_t MassStorage_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                                unsigned char* out, uint32_t* outLen);
// Does nothing.
uint32_t MassStorage_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

}  // extern "C"
