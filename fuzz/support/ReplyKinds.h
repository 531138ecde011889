// Every command-set kind as a reply set, and the receive parser that turns
// the status a reply carries into a library code. The unwrap and exchange
// targets pick a kind by index, so every protocol meets every kind,
// including those it refuses. A new command set or receive parser is one
// more row in ReplyKinds.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdSet.h"

size_t ReplyKindCount();
const char* ReplyKindName(size_t kind);
std::unique_ptr<CmdSet> MakeReplySet(size_t kind);
// The reply's status through its kind's receive parser; OK for kinds whose
// replies carry none. Checks that the code is a library code.
uint32_t ReplyStatusCode(size_t kind, const CmdSet& reply);
// Runs a status byte pair through every byte-keyed receive parser and checks
// each code as above.
void CheckByteParsers(uint8_t first, uint8_t second);
// OK or a member of the library's code set (not every member has a text).
void CheckLibraryCode(uint32_t code);

// The reply's capacity as an exchange would give it: a full frame buffer,
// none (only the length is asked for), or a buffer of `capacity` bytes.
enum class ReplyBuffer { Full, None, Short };
void PrepareReply(CmdSet& reply, ReplyBuffer buffer, uint64_t capacity);

// Crypt parameters holding a fixed session key and IV.
void LoadSessionKey(CmdCryptParam& crypt);
// Crypt parameters holding a fixed disk channel key (32 bytes, no IV).
void LoadChannelKey(CmdCryptParam& crypt);
