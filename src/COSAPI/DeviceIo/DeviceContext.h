// Settings records that travel with every library and transport call.
// _cosDeviceContext is the caller's record; _deviceContext is the per-command
// copy an exchange hands to the transport. They carry the same fields in the
// same order, so they are one type under two names.
#pragma once

#include <atomic>
#include <cstdint>

// Serial line settings, 8 bytes.
struct SerialPortSettings {
    uint32_t baudRate;     // one of the serial transport's speeds; others mean 9600
    uint8_t flowControl;   // 1 RTS/CTS, 2 XON/XOFF, other none
    uint8_t dataBits;      // 0 five, 1 six, 2 seven, other eight
    uint8_t parity;        // 1 odd, 2 even, other none
    uint8_t stopBits;      // 1 two, other one
};
static_assert(sizeof(SerialPortSettings) == 8);

// Transfer directions of `mode`; any other value writes then reads.
constexpr uint32_t kDevCtxModeWriteOnly = 1;
constexpr uint32_t kDevCtxModeReadOnly = 2;

// Special request of `operation`: start the selective-suspend idle monitor;
// `operationParam` points at a uint64_t idle time in milliseconds.
constexpr uint32_t kDevCtxOpSelectiveSuspend = 8;

// A transport never waits without a limit: a context without a time-out (or
// no context at all) gets this one, so that a silent device cannot hold its
// path lock, or the caller, for ever. A transport whose device has a wait of
// its own (the disks) passes that one instead.
constexpr uint64_t kDevCtxDefaultTimeoutMs = 10000;

struct _cosDeviceContext {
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
};

typedef _cosDeviceContext _deviceContext;

// The time limit of one transfer: the context's when it gives one above 0
// (cut to what an unsigned int holds), else defaultMs.
unsigned int DevCtx_TransferTimeoutMs(const _deviceContext* ctx, uint64_t defaultMs = kDevCtxDefaultTimeoutMs);

// One more read of an answer whose reading began at startMs (tick count):
// the caller's time-out, when it gives one above 0, bounds the whole answer,
// so the read gets what is left of it; without one, each read keeps the
// transport's own limit. False once nothing is left.
bool DevCtx_TimeLeft(const _deviceContext& ctx, uint64_t startMs, _deviceContext* read);

// Library-wide trace switch: the exchange objects write frame traces to the
// log only while it is nonzero. Written by COSAPI_SetLibraryConfigure alone.
extern std::atomic<uint8_t> g_COSAPI_LibConfigure;
