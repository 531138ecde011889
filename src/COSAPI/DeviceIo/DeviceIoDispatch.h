// The transport layer's flat interface: five entry points that dispatch, by
// transport device type, to the function list of one catalogue row, and the
// upkeep of the user device types. Results are transport codes (0 success);
// COSCommon_DeviceIoRetConvert carries one into the library's codes and
// COSCommon_GetDeviceReturnString names it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "CInterface.h"
#include "DeviceContextRecords.h"

// Longest device path, NUL included.
COSAPI_CONSTANT(size_t, kDeviceIoPathSize, 512);
// Slots of the device catalogue; user device types live in slots 32..127.
COSAPI_CONSTANT(size_t, kDeviceIoSlotCount, 128);
COSAPI_CONSTANT(size_t, kDeviceIoFirstUserSlot, 32);

typedef uint32_t _DEV_DEVTYPE;

typedef struct DeviceIoEnumRecord {
    uint32_t devType;
    char path[kDeviceIoPathSize];  // NUL-terminated, zero-filled after
} DeviceIoEnumRecord;

#ifdef __cplusplus
extern "C" {
#endif

// The five entry points of one transport. Any of them may be null.
typedef uint32_t (*DeviceIo_EnumDeviceFn)(void* context, char* paths, uint32_t* size, uint32_t* count);
typedef uint32_t (*DeviceIo_ConnectFn)(const char* path, const _cosDeviceContext* ctx, void** transport);
typedef uint32_t (*DeviceIo_DisConnectFn)(void* transport, const _deviceContext* ctx);
typedef uint32_t (*DeviceIo_SendCmdFn)(void* transport, const _deviceContext* ctx, const unsigned char* in,
                                       uint32_t inLen, unsigned char* out, uint32_t* outLen);
typedef uint32_t (*DeviceIo_ResetFn)(void* transport, const _deviceContext* ctx, unsigned char* out,
                                     uint32_t* outLen);

#ifdef __cplusplus
}  // extern "C"
#endif

typedef struct DevFuncList {
    DeviceIo_EnumDeviceFn EnumDevice;
    DeviceIo_ConnectFn Connect;
    DeviceIo_DisConnectFn DisConnect;
    DeviceIo_SendCmdFn SendCmd;
    DeviceIo_ResetFn Reset;
} DevFuncList;

typedef struct DeviceIoHandle {
    uint32_t devType;
    void* transport;            // the transport's own connection handle
    const DevFuncList* funcs;
} DeviceIoHandle;

#ifdef __cplusplus
extern "C" {
#endif

uint32_t DeviceIo_EnumDevice_Ex(void* context, DeviceIoEnumRecord* records, uint32_t* count);
uint32_t DeviceIo_Connect_Ex(const DeviceIoEnumRecord* record, const _cosDeviceContext* ctx,
                             DeviceIoHandle** out);
uint32_t DeviceIo_DisConnect_Ex(DeviceIoHandle* handle, const _deviceContext* ctx);
uint32_t DeviceIo_SendCmd_Ex(DeviceIoHandle* handle, const _deviceContext* ctx, const unsigned char* in,
                             uint32_t inLen, unsigned char* out, uint32_t* outLen);
uint32_t DeviceIo_Reset_Ex(DeviceIoHandle* handle, const _deviceContext* ctx, unsigned char* out,
                           uint32_t* outLen);

// User device types live in slots 32..127, which they share with built-in
// rows: 75 of those 96 slots hold built-in transports (device types 38 to
// 118), and the first COSAPI_Connect adds three rows of its own there. An Add
// of a type that such a row carries replaces that row's transport for the rest
// of the process, and a Delete of it removes the row: its devices are no
// longer enumerated or connected. The first COSAPI_Connect that gets past its
// checks (a COS type some transport carries, a settings file not refused) adds
// its three rows, device types 40, 41 and 114, over a caller's earlier Add of
// those types: Get then answers OK with the library's list, and the caller's
// devices of those types are no longer enumerated or connected. Add them after
// that connect to keep them. An Add copies the list it is given, and that copy
// stays in memory for the life of the process, also after a Delete or another
// Add of the type: an enumeration, a connect or an open connection on another
// thread may still use it. An Add of a type with entries it was given before
// takes the copy already kept, so only a new pairing of type and entries adds
// to the memory held.
uint32_t DeviceIo_GetUserDevFuncList(uint32_t devType, DevFuncList* out);
uint32_t DeviceIo_AddUserDeviceType(uint32_t devType, const DevFuncList* list);
uint32_t DeviceIo_DeleteUserDeviceType(uint32_t devType);

#ifdef __cplusplus
}  // extern "C"
#endif
