// The secure disks' sector codec: the 512-byte command and byte-stream
// sectors and the answer sector. The first byte picks the mode:
//   0  parse: the rest is an answer as received;
//   1  answer round trip: a state, a status, data and trailing bytes, laid
//      out here as the disk sends them, then parsed;
//   2  command sector: a command byte and a body, laid out and read back;
//   3  byte-stream sector: a body, laid out and read back.
//
// A parsed answer must lie within the bytes given, carry the CRC this file
// computes on its own and point at its own data; a "still working" answer is
// never taken for one. A sector laid out must read back, by the wire format,
// as what went in.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "Protocols/SectorFrame.h"
#include "ReplyKinds.h"
#include "WireFrames.h"

namespace {

constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
constexpr size_t kTrailerAt = 508;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
    return length == 0 || std::memcmp(a, b, length) == 0;
}

bool zeros(const uint8_t* p, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

void parse(const std::vector<uint8_t>& in, SectorReply* reply) {
    const uint32_t rc = SectorFrame::parseReply(in.data(), in.size(), reply);
    CheckLibraryCode(rc);
    FUZZ_CHECK((rc == DEV_SECTOR_AGAIN) == WireSectorIsAgain(in.data(), in.size()));
    FUZZ_CHECK(SectorFrame::isAgain(in.data(), in.size()) == WireSectorIsAgain(in.data(), in.size()));
    size_t n = 0;
    const bool holds = !WireSectorIsAgain(in.data(), in.size()) && WireSectorAnswerHolds(in.data(), in.size(), &n);
    FUZZ_CHECK((rc == OK) == holds);
    if (rc != OK) return;
    FUZZ_CHECK(reply->state == in[3] && reply->status == in[5]);
    FUZZ_CHECK(reply->data == in.data() + kWireSectorHeadBytes && reply->dataLen == n);
}

void answerRoundTrip(FuzzReader& input) {
    const uint8_t state = input.u8();
    const uint8_t status = input.u8();
    const std::vector<uint8_t> data = input.longRun();
    std::vector<uint8_t> sector = WireSectorAnswer(state, status, data);
    const std::vector<uint8_t> trailing = input.rest();
    sector.insert(sector.end(), trailing.begin(), trailing.end());
    SectorReply reply;
    parse(sector, &reply);
    // Only an answer whose first bytes read as "again" is not taken.
    if (WireSectorIsAgain(sector.data(), sector.size())) return;
    FUZZ_CHECK(reply.dataLen == data.size() && sameBytes(reply.data, data.data(), data.size()));
}

void commandSector(FuzzReader& input) {
    const uint8_t command = input.u8();
    const std::vector<uint8_t> body = input.longRun();
    uint8_t sector[SectorFrame::kSectorBytes];
    const uint32_t rc = SectorFrame::buildCommand(command, body.data(), body.size(), sector);
    FUZZ_CHECK((rc == OK) == (body.size() <= SectorFrame::kMaxCommandBody));
    if (rc != OK) return;
    // n + 10, 55 AA, 00, the command, 00 00, n, the body, the CRC over bytes
    // 2 .. 9 + n, zeros, the trailer.
    const size_t n = body.size();
    FUZZ_CHECK(be16(sector) == n + 10 && sector[2] == 0x55 && sector[3] == 0xAA && sector[4] == 0);
    FUZZ_CHECK(sector[5] == command && sector[6] == 0 && sector[7] == 0 && be16(sector + 8) == n);
    FUZZ_CHECK(sameBytes(sector + 10, body.data(), n));
    FUZZ_CHECK(be16(sector + 10 + n) == WireKermit(sector + 2, 8 + n));
    FUZZ_CHECK(zeros(sector + 12 + n, kTrailerAt - 12 - n));
    FUZZ_CHECK(sameBytes(sector + kTrailerAt, kTrailer, sizeof(kTrailer)));
}

void streamSector(FuzzReader& input) {
    const std::vector<uint8_t> body = input.longRun();
    uint8_t sector[SectorFrame::kSectorBytes];
    const uint32_t rc = SectorFrame::buildStream(body.data(), body.size(), sector);
    FUZZ_CHECK((rc == OK) == (!body.empty() && body.size() <= SectorFrame::kMaxStreamBody));
    if (rc != OK) return;
    // n + 2, the body, its CRC, zeros, the trailer.
    const size_t n = body.size();
    FUZZ_CHECK(be16(sector) == n + 2 && sameBytes(sector + 2, body.data(), n));
    FUZZ_CHECK(be16(sector + 2 + n) == WireKermit(body.data(), n));
    FUZZ_CHECK(zeros(sector + 4 + n, kTrailerAt - 4 - n));
    FUZZ_CHECK(sameBytes(sector + kTrailerAt, kTrailer, sizeof(kTrailer)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    switch (input.u8() % 4) {
        case 0: {
            SectorReply reply;
            parse(input.rest(), &reply);
            break;
        }
        case 1: answerRoundTrip(input); break;
        case 2: commandSector(input); break;
        default: streamSector(input); break;
    }
    return 0;
}
