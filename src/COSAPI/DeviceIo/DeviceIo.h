// The transport layer: five flat entry points that dispatch, by transport
// device type, to the function list of one catalogue row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceIo/DeviceContext.h"

// Longest device path, NUL included.
constexpr size_t kDeviceIoPathSize = 512;
// Slots of the device catalogue; user device types live in slots 32..127.
constexpr size_t kDeviceIoSlotCount = 128;
constexpr size_t kDeviceIoFirstUserSlot = 32;

typedef uint32_t _DEV_DEVTYPE;

struct DeviceIoEnumRecord {
    uint32_t devType;
    char path[kDeviceIoPathSize];  // NUL-terminated, zero-filled after
};

extern "C" {

// The five entry points of one transport. Any of them may be null.
typedef uint32_t (*DeviceIo_EnumDeviceFn)(void* context, char* paths, uint32_t* size, uint32_t* count);
typedef uint32_t (*DeviceIo_ConnectFn)(const char* path, const _cosDeviceContext* ctx, void** transport);
typedef uint32_t (*DeviceIo_DisConnectFn)(void* transport, const _deviceContext* ctx);
typedef uint32_t (*DeviceIo_SendCmdFn)(void* transport, const _deviceContext* ctx, const unsigned char* in,
                                       uint32_t inLen, unsigned char* out, uint32_t* outLen);
typedef uint32_t (*DeviceIo_ResetFn)(void* transport, const _deviceContext* ctx, unsigned char* out,
                                     uint32_t* outLen);

}  // extern "C"

struct DevFuncList {
    DeviceIo_EnumDeviceFn EnumDevice;
    DeviceIo_ConnectFn Connect;
    DeviceIo_DisConnectFn DisConnect;
    DeviceIo_SendCmdFn SendCmd;
    DeviceIo_ResetFn Reset;
};

struct DeviceIoHandle {
    uint32_t devType;
    void* transport;            // the transport's own connection handle
    const DevFuncList* funcs;
};

extern "C" {

uint32_t DeviceIo_EnumDevice_Ex(void* context, DeviceIoEnumRecord* records, uint32_t* count);
uint32_t DeviceIo_Connect_Ex(const DeviceIoEnumRecord* record, const _cosDeviceContext* ctx,
                             DeviceIoHandle** out);
uint32_t DeviceIo_DisConnect_Ex(DeviceIoHandle* handle, const _deviceContext* ctx);
uint32_t DeviceIo_SendCmd_Ex(DeviceIoHandle* handle, const _deviceContext* ctx, const unsigned char* in,
                             uint32_t inLen, unsigned char* out, uint32_t* outLen);
uint32_t DeviceIo_Reset_Ex(DeviceIoHandle* handle, const _deviceContext* ctx, unsigned char* out,
                           uint32_t* outLen);

uint32_t DeviceIo_GetUserDevFuncList(uint32_t devType, DevFuncList* out);
uint32_t DeviceIo_AddUserDeviceType(uint32_t devType, const DevFuncList* list);
uint32_t DeviceIo_DeleteUserDeviceType(uint32_t devType);

// What a failed command leaves the device still to send.
enum : uint32_t {
    // A reply came but was refused or cut short: the rest comes soon.
    kDeviceIoOwedRest = 1,
    // No byte came within the waitedMs the failed read waited: the whole
    // answer may still come.
    kDeviceIoOwedWhole = 2,
    // As the transport found the last read that ran out of time (a serial
    // line, whose exchanges judge a quiet line themselves).
    kDeviceIoOwedAsLastRead = 3,
    // The whole answer (a try of a repeated command got no byte of it),
    // with the limit of the last read that ran out of time, or waitedMs
    // when the transport noted none.
    kDeviceIoOwedWholeAsLastRead = 4,
};

// A command on the connection failed: on links whose frames carry no tag,
// what it leaves to come is owed, and the next command written to the device
// first drops it (DeviceIo/OwedAnswers.h). waitedMs is the limit the failed
// read had: a whole answer is waited for twice that long, and the rest of
// one is dropped until the link has been quiet that long (within 200 ms and
// 1 s). kDeviceIoOwedAsLastRead takes it from the transport instead.
uint32_t DeviceIo_MarkAnswerOwed(DeviceIoHandle* handle, uint32_t owed, uint64_t waitedMs);

// The exchange starts a command on the connection: before its first write,
// and only there, the USB transports wait for and drop what a failure left
// to come and what already waits (DeviceIo/OwedAnswers.h). The writes and
// reads that follow, and the exchange's own retries of the command, belong
// to it.
uint32_t DeviceIo_StartCommand(DeviceIoHandle* handle);

// Utility code to transport code.
uint32_t DEVComm_CommUtilRetConvert(uint32_t code);

}  // extern "C"
