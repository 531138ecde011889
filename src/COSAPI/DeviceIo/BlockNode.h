// The transport of the CCore block disk (device type 41): the device name is
// a block device node (or a disk image file), read and written in 512-byte
// blocks at block x 512. It sends no bytes: each call carries one context
// operation and its parameter record (DeviceIo/SdBlockRecords.h):
//   2 get size: the disk's logical sector size;
//   3 write:    `length` bytes from `data` at sector `block`, then flushed;
//   4 read:     `length` bytes at sector `block` into `buffer`.
// A transfer past the end of the disk, a length that is not whole blocks, or
// a missing buffer is refused before anything is read or written. A node
// the caller may not write is opened read-only: it is read as any other,
// and a write is refused with PERMISSION_INVALID.
// Nothing is enumerated: the node is the caller's to give.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceIo.h"

extern "C" {

uint32_t BlockNode_EnumDevice_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
uint32_t BlockNode_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
uint32_t BlockNode_DisConnect_Ex(void* transport, const _deviceContext* ctx);
uint32_t BlockNode_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                              unsigned char* out, uint32_t* outLen);
uint32_t BlockNode_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

}  // extern "C"
