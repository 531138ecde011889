// Replies that end with an ISO 7816 status word: the bytes before the last
// two are the reply data, the last two (SW1 first) the status word. Shared
// by every protocol that unwraps APDU, reader and text-command replies.
#pragma once

#include <cstdint>

#include "Protocols/CmdSet.h"

// Null bytes, reply or sw: ARGUMENTBAD; fewer than two bytes:
// RECEIVE_DATA_INVALID; data beyond the reply buffer: BUFFER_TOO_SMALL with
// *sw left as it was.
uint32_t StatusWordReply_Deliver(const uint8_t* in, uint64_t inLen, CmdSet* reply, uint16_t* sw);
