/*
 * Splits an exchange buffer into command block and write data without copying, and creates the
 * lock named after a device path.
 */
#include "DeviceIo/MassStorageCommand.h"

#include <new>
#include <string>

#include "DeviceIo/DeviceIoRet.h"

uint32_t MassStorage_ParseCommand(const unsigned char* in, uint32_t inLen, bool read, MassStorageCommand* out) {
    if (in == nullptr || inLen < 1 || out == nullptr) return DeviceIoRet::ARGUMENTBAD;
    const uint8_t n = in[0];
    // Checked before the subtraction below, which would wrap around if the buffer were shorter
    // than its block.
    if (n == 0 || n > kMassStorageMaxCdbBytes || inLen < 1u + n) return DeviceIoRet::ARGUMENTBAD;
    // A read carries its block alone: bytes after it would be lost.
    if (read && inLen != 1u + n) return DeviceIoRet::ARGUMENTBAD;
    // Both pointers lead into the caller's buffer, which must outlive the command: a length byte
    // of 6 with inLen 519 gives cdbLen 6 and dataLen 512.
    out->cdb = in + 1;
    out->cdbLen = n;
    out->dataLen = inLen - 1u - n;
    out->data = out->dataLen > 0 ? in + 1 + n : nullptr;
    return DeviceIoRet::OK;
}

uint32_t MassStorage_InitLock(const char* path, void** lock) {
    try {
        const std::string name = std::string(kMassStorageLockPrefix) + path;
        return DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(name.c_str(), lock));
    } catch (const std::bad_alloc&) {
        return DeviceIoRet::HOST_MEMORY;
    }
}
