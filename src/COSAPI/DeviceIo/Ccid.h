// The CCID reader transport: smart-card readers of the USB CCID class
// (interface class 0x0B) reached through libusb over their bulk endpoints.
// It powers the card on (the answer to reset), carries one APDU per exchange
// in a transfer-block message and powers the card off at disconnect; a
// thread per connection listens for slot-change notices. Its two catalogue
// rows share Connect, DisConnect, SendCmd and Reset.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceContext.h"

extern "C" {

// Device names "%04x:%04x:%02x:%s": bus, address, interface and the
// interface's string (empty when it cannot be read), one per CCID interface.
uint32_t CCID_EnumDevice_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
uint32_t CCID_EnumDevice_THMLoader_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
// Only the name up to its third colon identifies the reader. The connect
// context is not read.
uint32_t CCID_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
// Powers the card off, joins the thread, closes; 0 for a non-null handle.
uint32_t CCID_DisConnect_Ex(void* transport, const _deviceContext* ctx);
// One APDU in a transfer block; a context with an operation is refused
// with CALL_NOT_SUPPORTED before anything is sent.
uint32_t CCID_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                         unsigned char* out, uint32_t* outLen);
// Powers the card on; out null asks for the length of the answer to reset.
uint32_t CCID_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

}  // extern "C"
