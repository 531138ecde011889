// Parameter records of the context operations of the CCore block disk: the
// disk family fills one and points the context's operationParam at it, the
// block-node transport reads and writes it.
#pragma once

#include <cstdint>

// `operation` values of the block disk's context.
constexpr uint32_t kSdOpGetSize = 2;
constexpr uint32_t kSdOpWrite = 3;
constexpr uint32_t kSdOpRead = 4;

// The unit of every block number and byte count on the block disk.
constexpr uint64_t kSdBlockBytes = 512;

struct _device_paramter_getsize_sd {
    uint64_t size;  // filled by the transport: the disk's sector size
};

struct _device_paramter_write_sd {
    uint64_t block;       // first sector
    const uint8_t* data;  // not owned
    uint64_t length;      // bytes, a multiple of kSdBlockBytes
};

struct _device_paramter_read_sd {
    uint64_t block;   // first sector
    uint8_t* buffer;  // not owned
    uint64_t length;  // bytes, a multiple of kSdBlockBytes
};
