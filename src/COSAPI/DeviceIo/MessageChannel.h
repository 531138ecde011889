// The transport of the SAFE-frame key (device type 114) and the CCore TF
// card (device type 40). No channel to these devices is known here, so they
// are reached through a local bridge: the device name is the path of a Unix
// SEQPACKET socket, and every frame the exchange writes is one message to it
// and every answer one message from it.
//
// Modes of the exchange context:
//   1 write only: the frame goes out as one message;
//   2 read only:  the answer waiting, if any (0 bytes when none has come:
//                 the SAFE-frame exchange polls);
//   other:        the message goes out, then the answer is awaited up to the
//                 context's time limit (TIMEOUT after it).
// Each call holds the connection's lock from its send to its answer. Before
// a message goes out, an answer the device still owes this connection (a
// command that timed out, or whose reply the exchange refused:
// DeviceIo/OwedAnswers.h; each connection has its own socket, so the record
// is the connection's) is waited for and dropped, and whatever is still waiting is dropped (at most
// OwedAnswers::kMaxDiscardReads messages): answers that came after their
// caller gave up belong to no command now. A new connection starts by
// dropping what waits. A bridge that hung up is COMMUNICATE_FAIL, told apart
// from an empty message.
// Nothing is enumerated: the bridge's socket path is the caller's to give.
#pragma once

#include <cstdint>

#include "DeviceIo/DeviceIo.h"

extern "C" {

uint32_t MessageChannel_EnumDevice_Ex(void* context, char* paths, uint32_t* size, uint32_t* count);
uint32_t MessageChannel_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport);
uint32_t MessageChannel_DisConnect_Ex(void* transport, const _deviceContext* ctx);
uint32_t MessageChannel_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in,
                                   uint32_t inLen, unsigned char* out, uint32_t* outLen);
uint32_t MessageChannel_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen);

}  // extern "C"
