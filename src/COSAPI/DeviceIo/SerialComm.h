// The serial transport of catalogue row 20: lists the system's serial ports,
// opens one in raw mode with the line settings of the connect context, writes
// bytes and reads an exact number of bytes within a time limit.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceIo/DeviceIo.h"

// Largest single write or read of one exchange.
constexpr uint32_t kSerialCommMaxTransfer = 102400;
// Prefix of the per-port named lock; the port path follows it.
constexpr const char* kSerialCommLockPrefix = "SerialComm_Lock_";

// Line settings used when connecting without a context: 115200 8N1, no flow
// control.
constexpr SerialPortSettings kSerialCommDefaultSettings = {115200, 0, 3, 0, 0};

// The transport handle of one open port.
struct SerialCommPort {
    int fd;             // -1 when closed
    uint32_t baudRate;  // as requested in the settings
    void* lock;         // named lock "SerialComm_Lock_" + path
    std::string path;   // the device an owed answer is recorded for
};

extern "C" {

uint32_t SerialComm_EnumDevice_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
uint32_t SerialComm_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
uint32_t SerialComm_DisConnect_Ex(void* transport, const _deviceContext* ctx);
// Mode 1 first waits for an answer the device still owes (DeviceIo/OwedAnswers.h),
// drops the input still waiting on the line, then writes in within a limit
// of its own (a write that failed after sending part of in leaves the rest
// of an answer owed); mode 2 reads exactly *outLen bytes into out.
uint32_t SerialComm_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                               unsigned char* out, uint32_t* outLen);
uint32_t SerialComm_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

}  // extern "C"
