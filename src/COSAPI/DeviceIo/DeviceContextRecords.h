// Settings records that travel with every library and transport call.
// _cosDeviceContext is the caller's record; _deviceContext is the per-command
// copy an exchange hands to the transport. They carry the same fields in the
// same order, so they are one type under two names.
#pragma once

#include <stdint.h>

#include "CInterface.h"

// Serial line settings, 8 bytes.
typedef struct SerialPortSettings {
    uint32_t baudRate;     // one of the serial transport's speeds; others mean 9600
    uint8_t flowControl;   // 1 RTS/CTS, 2 XON/XOFF, other none
    uint8_t dataBits;      // 0 five, 1 six, 2 seven, other eight
    uint8_t parity;        // 1 odd, 2 even, other none
    uint8_t stopBits;      // 1 two, other one
} SerialPortSettings;

// Transfer directions of `mode`; any other value writes then reads.
COSAPI_CONSTANT(uint32_t, kDevCtxModeWriteOnly, 1);
COSAPI_CONSTANT(uint32_t, kDevCtxModeReadOnly, 2);

// Special request of `operation`: start the selective-suspend idle monitor;
// `operationParam` points at a uint64_t idle time in milliseconds.
COSAPI_CONSTANT(uint32_t, kDevCtxOpSelectiveSuspend, 8);

typedef struct _cosDeviceContext {
    uint32_t mode;
    uint32_t operation;
    void* operationParam;  // not owned
    uint8_t reservedByte1;
    SerialPortSettings serialSettings;
    uint8_t timeoutValid;
    uint64_t timeout;      // milliseconds
    uint8_t reservedByte2;
    uint8_t lunValid;
    uint32_t lun;
} _cosDeviceContext;

typedef _cosDeviceContext _deviceContext;
