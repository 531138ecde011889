/*
 * Turns block operations into context operations for the transport. Each public method builds a
 * parameter record on its own stack, and run() attaches it to a private copy of the settings, so
 * the caller's context stays unchanged. The record needs to live only until sendCommand returns.
 */
#include "APIs/DiskAPI/DiskAPI_CCoreBlockDisk.h"

#include <cstdint>

#include "DeviceIo/SdBlockRecords.h"

DiskAPI_CCoreBlockDisk::~DiskAPI_CCoreBlockDisk() = default;

uint32_t DiskAPI_CCoreBlockDisk::run(void* handle, const _cosDeviceContext* settings, uint32_t operation,
                                     void* record) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    _cosDeviceContext local;
    const uint32_t rc = BaseAPIEx::init_cosctx(settings, &local);
    if (rc != OK) return rc;
    // Set after init_cosctx has filled the copy, so these two fields override whatever came from
    // the caller's settings.
    local.operation = operation;
    local.operationParam = record;
    return m_baseAPI->sendCommand(handle, &local);
}

bool DiskAPI_CCoreBlockDisk::byteCount(uint64_t blockCount, uint64_t* bytes) const {
    // Dividing first avoids the overflow it tests for. At 512 bytes a sector, 2^55 - 1 blocks
    // still fit, while 2^55 blocks would need 2^64 bytes and are refused.
    if (blockCount > UINT64_MAX / m_sectorSize) return false;
    *bytes = blockCount * m_sectorSize;
    return true;
}

uint32_t DiskAPI_CCoreBlockDisk::readBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block,
                                               uint8_t* buffer, uint64_t blockCount) {
    _device_paramter_read_sd record{block, buffer, 0};
    if (!byteCount(blockCount, &record.length)) return ARGUMENTBAD;
    return run(handle, settings, kSdOpRead, &record);
}

uint32_t DiskAPI_CCoreBlockDisk::writeBlockData(void* handle, const _cosDeviceContext* settings, uint64_t block,
                                                const uint8_t* data, uint64_t blockCount) {
    _device_paramter_write_sd record{block, data, 0};
    if (!byteCount(blockCount, &record.length)) return ARGUMENTBAD;
    return run(handle, settings, kSdOpWrite, &record);
}

uint32_t DiskAPI_CCoreBlockDisk::getSectorSize(void* handle, const _cosDeviceContext* settings,
                                               uint64_t* sectorSize) {
    if (sectorSize == nullptr) return ARGUMENTBAD;
    _device_paramter_getsize_sd record{0};
    const uint32_t rc = run(handle, settings, kSdOpGetSize, &record);
    // The size goes to the caller only on success; byteCount keeps using m_sectorSize.
    if (rc == OK) *sectorSize = record.size;
    return rc;
}
