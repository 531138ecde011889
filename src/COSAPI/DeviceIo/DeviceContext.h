// What the library's layers add to the settings records: the default time
// limit of a transport and the readers of a record's time limit.
#pragma once

#include <atomic>
#include <cstdint>

#include "DeviceIo/DeviceContextRecords.h"

static_assert(sizeof(SerialPortSettings) == 8);

// A transport never waits without a limit: a context without a time-out (or
// no context at all) gets this one, so that a silent device cannot hold its
// path lock, or the caller, for ever. A transport whose device has a wait of
// its own (the disks) passes that one instead.
constexpr uint64_t kDevCtxDefaultTimeoutMs = 10000;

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
