// The 512-byte sector in which the secure disks take a command and give its
// answer, behind their vendor READ/WRITE BUFFER commands.
//
// Command sector (n = body length, n <= 496):
//   BE16 n + 10 | 55 AA | 00 | command byte | 00 00 | BE16 n | body |
//   CRC-16 over bytes 2 .. 9 + n | zeros | F6 28 55 AA at 508
// Byte-stream sector (n <= 504):
//   BE16 n + 2 | body | CRC-16 over the body | zeros | F6 28 55 AA at 508
// Answer sector:
//   3 bytes | state | 1 byte | status | BE16 n | n data bytes |
//   CRC-16 over bytes 0 .. 7 + n
// An answer beginning 00 D0 00 01 says the command is still being worked on.
#pragma once

#include <cstdint>

#include "COSCommon.h"

struct SectorReply {
    uint8_t state = 0;
    uint8_t status = 0;
    const uint8_t* data = nullptr;  // into the parsed bytes
    uint64_t dataLen = 0;
};

class SectorFrame {
public:
    static constexpr uint64_t kSectorBytes = 512;
    static constexpr uint64_t kTrailerAt = 508;
    static constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
    static constexpr uint8_t kMarker[2] = {0x55, 0xAA};
    static constexpr uint8_t kAgain[4] = {0x00, 0xD0, 0x00, 0x01};
    static constexpr uint64_t kCommandHeadBytes = 10;
    static constexpr uint64_t kStreamHeadBytes = 2;
    static constexpr uint64_t kReplyHeadBytes = 8;
    static constexpr uint64_t kCrcBytes = 2;
    static constexpr uint64_t kMaxCommandBody = kTrailerAt - kCommandHeadBytes - kCrcBytes;  // 496
    static constexpr uint64_t kMaxStreamBody = kTrailerAt - kStreamHeadBytes - kCrcBytes;    // 504

    // Lays a command sector out in sector (kSectorBytes). A body the sector
    // cannot hold is DATA_LEN_ERROR.
    static uint32_t buildCommand(uint8_t cmd, const uint8_t* body, uint64_t bodyLen, uint8_t* sector);
    // Lays a byte-stream sector out in sector. An empty body is ARGUMENTBAD;
    // one the sector cannot hold DATA_LEN_ERROR.
    static uint32_t buildStream(const uint8_t* body, uint64_t bodyLen, uint8_t* sector);

    // Whether bytes begin with the again answer.
    static bool isAgain(const uint8_t* in, uint64_t len);
    // Reads an answer: DEV_SECTOR_AGAIN for the again answer;
    // RECEIVE_DATA_INVALID for one whose head, data and CRC do not fit in
    // len bytes or whose CRC does not match.
    static uint32_t parseReply(const uint8_t* in, uint64_t len, SectorReply* reply);
};
