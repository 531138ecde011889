/*
 * Builds the two kinds of request sector and reads the answer. Both builders check the body before
 * writing, then lay down length, body and CRC, and leave the zero fill and trailer to a shared
 * last step. The parser returns a view into the received bytes instead of a copy.
 */
#include "Protocols/SectorFrame.h"

#include <cstring>

#include "Protocols/Crc16Kermit.h"

namespace {

// Keeps only the low 16 bits; the body limits hold the lengths passed here well below that.
void putBe16(uint8_t* at, uint64_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void putCrc(uint8_t* at, const uint8_t* data, uint64_t len) { putBe16(at, crc16_calc(data, len)); }

// used must not exceed kTrailerAt, or the unsigned subtraction would wrap. The largest bodies land
// exactly on it: 10 + 496 + 2 = 508, leaving no zeros.
void finishSector(uint8_t* sector, uint64_t used) {
    std::memset(sector + used, 0, SectorFrame::kTrailerAt - used);
    std::memcpy(sector + SectorFrame::kTrailerAt, SectorFrame::kTrailer, sizeof SectorFrame::kTrailer);
}

}  // namespace

uint32_t SectorFrame::buildCommand(uint8_t cmd, const uint8_t* body, uint64_t bodyLen, uint8_t* sector) {
    if (bodyLen > 0 && body == nullptr) return ARGUMENTBAD;
    if (bodyLen > kMaxCommandBody) return DATA_LEN_ERROR;
    // The length counts the ten head bytes, its own two included, but not the CRC: a 3-byte body
    // gives 00 0D.
    putBe16(sector, bodyLen + kCommandHeadBytes);
    std::memcpy(sector + 2, kMarker, sizeof kMarker);
    sector[4] = 0x00;
    sector[5] = cmd;
    sector[6] = 0x00;
    sector[7] = 0x00;
    putBe16(sector + 8, bodyLen);
    if (bodyLen > 0) std::memcpy(sector + kCommandHeadBytes, body, bodyLen);
    // The CRC skips the length field. With a 3-byte body it covers the 11 bytes 2..12 and is
    // stored at 13..14.
    putCrc(sector + kCommandHeadBytes + bodyLen, sector + 2, kCommandHeadBytes - 2 + bodyLen);
    finishSector(sector, kCommandHeadBytes + bodyLen + kCrcBytes);
    return OK;
}

uint32_t SectorFrame::buildStream(const uint8_t* body, uint64_t bodyLen, uint8_t* sector) {
    if (body == nullptr || bodyLen == 0) return ARGUMENTBAD;
    if (bodyLen > kMaxStreamBody) return DATA_LEN_ERROR;
    putBe16(sector, bodyLen + kStreamHeadBytes);
    std::memcpy(sector + kStreamHeadBytes, body, bodyLen);
    // Unlike the command sector, the CRC covers the body alone.
    putCrc(sector + kStreamHeadBytes + bodyLen, body, bodyLen);
    finishSector(sector, kStreamHeadBytes + bodyLen + kCrcBytes);
    return OK;
}

bool SectorFrame::isAgain(const uint8_t* in, uint64_t len) {
    // The length test guarantees the four bytes that memcmp reads.
    return in != nullptr && len > 3 && std::memcmp(in, kAgain, sizeof kAgain) == 0;
}

uint32_t SectorFrame::parseReply(const uint8_t* in, uint64_t len, SectorReply* reply) {
    if (in == nullptr || reply == nullptr) return ARGUMENTBAD;
    // Tested before the size check, because this answer may be just four bytes long and is
    // recognised without a CRC.
    if (isAgain(in, len)) return DEV_SECTOR_AGAIN;
    if (len < kReplyHeadBytes + kCrcBytes) return RECEIVE_DATA_INVALID;
    const uint64_t dataLen = static_cast<uint64_t>(in[6]) << 8 | in[7];
    // The check above keeps this subtraction from wrapping; a 512-byte answer can carry at most
    // 502 data bytes.
    if (dataLen > len - kReplyHeadBytes - kCrcBytes) return RECEIVE_DATA_INVALID;
    const uint8_t* crc = in + kReplyHeadBytes + dataLen;
    const uint16_t expected = crc16_calc(in, kReplyHeadBytes + dataLen);
    if (crc[0] != static_cast<uint8_t>(expected >> 8) || crc[1] != static_cast<uint8_t>(expected)) {
        return RECEIVE_DATA_INVALID;
    }
    // reply is filled only once every check has passed, so a refused answer leaves it unchanged.
    reply->state = in[3];
    reply->status = in[5];
    // Points into in, which must outlive the use of reply; it is non-null even when dataLen is 0.
    reply->data = in + kReplyHeadBytes;
    reply->dataLen = dataLen;
    return OK;
}
