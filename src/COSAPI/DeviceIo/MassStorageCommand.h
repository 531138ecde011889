// What the two disk transports (SCSI pass-through and USB bulk-only) share:
// the exchange buffer [command-block length n][n-byte SCSI command block]
// [data to write], the name of the per-path lock, and the check of the
// exchange context's direction.
#pragma once

#include <cstdint>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/DeviceIo.h"

// Prefix of the per-path named lock of both disk transports.
constexpr const char* kMassStorageLockPrefix = "MassStorage_Lock_";
// Longest SCSI command block either transport carries.
constexpr uint8_t kMassStorageMaxCdbBytes = 16;
// The disks' wait for one command when the context gives none: a minute.
constexpr uint64_t kMassStorageDefaultTimeoutMs = 60000;

// The time limit of one disk command: the context's, else a minute.
inline unsigned int MassStorage_TimeoutMs(const _deviceContext* ctx) {
    return DevCtx_TransferTimeoutMs(ctx, kMassStorageDefaultTimeoutMs);
}

struct MassStorageCommand {
    const unsigned char* cdb = nullptr;
    uint8_t cdbLen = 0;
    const unsigned char* data = nullptr;  // write data; null when there is none
    uint32_t dataLen = 0;
};

// Splits an exchange buffer. ARGUMENTBAD for no buffer, a block length of 0
// or above 16, a buffer shorter than its block, and, for a read, any byte
// after the block.
uint32_t MassStorage_ParseCommand(const unsigned char* in, uint32_t inLen, bool read, MassStorageCommand* out);

// Creates (or joins) the path's named lock.
uint32_t MassStorage_InitLock(const char* path, void** lock);

// Runs exchange() under the path's lock: its result, or the lock's failure.
template <class Exchange>
uint32_t MassStorage_Locked(void* lock, Exchange&& exchange) {
    const uint32_t locked = CommUtil_Mutex_Lock(lock);
    if (locked != UTIL_OK) return DEVComm_CommUtilRetConvert(locked);
    const uint32_t result = exchange();
    CommUtil_Mutex_Unlock(lock);
    return result;
}
