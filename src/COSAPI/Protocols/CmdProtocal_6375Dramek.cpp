/*
 * Wraps a request in two passes: a body writer first reports the length, then writes the body
 * behind the head, which is filled in afterwards because the checksum covers both. Unwrapping runs
 * the other way: openAnswer checks the record, magic and status, then length, tag and checksum are
 * tested, and only then do body bytes reach the reply set. The caller's ProtocalParam_6375Dramek
 * supplies the tag and class word of the request and the tag a raw answer must carry.
 */
#include "Protocols/CmdProtocal_6375Dramek.h"

#include <cstring>

#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/ProtocalParam_6375Dramek.h"
#include "Protocols/RequestBody.h"

namespace {

// In the order of the Kind enum: comparesTag finds its name by enumerator, so a new kind must take
// the same place in both.
constexpr const char* kKinds[CmdProtocal_6375Dramek::KindCount] = {"CMDSET_UKEYEX", "CMDSET_BINSTREAM"};

constexpr uint64_t kChecksumAt = 10;
constexpr uint64_t kStatusWordBytes = 2;
// The body length is a 16-bit field.
constexpr uint64_t kMaxBodyBytes = 0xFFFF;

// Device status -> result; 0 lets the body be unpacked.
constexpr uint32_t kStatusResults[] = {OK,       COMMAND_INVALID, DEV_TIMEOUT, COMMUNICATE_FAIL,
                                       DEV_BUSY, APDU_CASE_INVALID};

uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putBe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

using BodyWriter = uint32_t (*)(const CmdSet& request, uint8_t* out, uint64_t* len);

// The head of an answer, checked as far as every kind needs: the record,
// "EFAS", the status; then n within the bytes given and the checksum.
uint32_t openAnswer(ProtocalParam* param, const uint8_t* in, uint64_t inLen, uint64_t* bodyLen) {
    // dynamic_cast also gives null for a null param, so this one test covers a missing record and
    // one of another type. unwrapKind relies on it for its later static_cast.
    if (in == nullptr || dynamic_cast<ProtocalParam_6375Dramek*>(param) == nullptr) return ARGUMENTBAD;
    if (inLen < CmdProtocal_6375Dramek::kHeadBytes) return RECEIVE_DATA_INVALID;
    if (!CmdProtocal_6375Dramek::isAnswer(in, inLen)) return RECEIVE_DATA_INVALID;
    const uint16_t status = readBe16(in + 6);
    // The status indexes the table, so 6 and above must be turned away first. Status 4,
    // kStatusBusy, comes back as DEV_BUSY.
    if (status >= std::size(kStatusResults)) return UNKOWN;
    if (kStatusResults[status] != OK) return kStatusResults[status];
    *bodyLen = readBe16(in + 8);
    return OK;
}

// Reads kHeadBytes + bodyLen bytes, so the caller must already have checked bodyLen against the
// input length. A 2-byte body sums bytes 0 to 13 without 10 and 11.
uint32_t checkSum(const uint8_t* in, uint64_t bodyLen) {
    const uint64_t frameLen = CmdProtocal_6375Dramek::kHeadBytes + bodyLen;
    const uint16_t expected = static_cast<uint16_t>(CmdProtocal_6375Dramek::calc_checksum(in, frameLen, true));
    return readBe16(in + kChecksumAt) == expected ? OK : DEV_CHECKDATA_FAIL;
}

}  // namespace

CmdProtocal_6375Dramek::~CmdProtocal_6375Dramek() = default;

uint32_t CmdProtocal_6375Dramek::calc_checksum(const uint8_t* p, uint64_t len, bool skipField) {
    uint32_t sum = 0;
    for (uint64_t i = 0; i < len; ++i) {
        if (skipField && (i == kChecksumAt || i == kChecksumAt + 1)) continue;
        sum += p[i];
    }
    // Bytes 01 02 sum to 3 and give 0xFFFC. Callers narrow the result to 16 bits before it is
    // stored or compared.
    return ~sum & (len == 0 ? 0xFFFFFFFFu : 0xFFFFu);
}

uint32_t CmdProtocal_6375Dramek::calc_checksum(const std::vector<uint8_t>& bytes, bool skipField) {
    return calc_checksum(bytes.data(), bytes.size(), skipField);
}

bool CmdProtocal_6375Dramek::isAnswer(const uint8_t* in, uint64_t inLen) {
    return in != nullptr && inLen >= sizeof kAnswerMagic && std::memcmp(in, kAnswerMagic, sizeof kAnswerMagic) == 0;
}

bool CmdProtocal_6375Dramek::answerTag(const uint8_t* in, uint64_t inLen, uint16_t* tag) {
    constexpr uint64_t kTagEnd = 6;
    // Needs only the first 6 bytes, so the tag can be read even from an answer too short for
    // openAnswer, which wants the whole head.
    if (tag == nullptr || !isAnswer(in, inLen) || inLen < kTagEnd) return false;
    *tag = readBe16(in + 4);
    return true;
}

bool CmdProtocal_6375Dramek::comparesTag(const CmdSet* reply) {
    return reply != nullptr && reply->getName() == kKinds[BinStream];
}

std::span<const char* const> CmdProtocal_6375Dramek::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_6375Dramek::wrapKind(size_t kind, const CmdCryptParam*, ProtocalParam* param,
                                          const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    const auto* record = dynamic_cast<ProtocalParam_6375Dramek*>(param);
    if (record == nullptr || outLen == nullptr) return ARGUMENTBAD;
    const BodyWriter write = kind == UKeyEx ? RequestBody_UKeyEx : RequestBody_BinStream;
    uint64_t bodyLen = 0;
    // A null buffer asks the writer for the length alone; nothing is written until the size limits
    // have been checked.
    uint32_t rc = write(request, nullptr, &bodyLen);
    if (rc != OK) return rc;
    // n is 16 bits: a longer body would go out with a cut length.
    if (bodyLen > kMaxBodyBytes) return DATA_LEN_ERROR;
    const uint64_t frameLen = kHeadBytes + bodyLen;
    // Rounds up to whole units: a 100-byte body makes a 112-byte frame and goes out as 8192 bytes,
    // while 8181 body bytes make 8193 and go out as 16384.
    const uint64_t paddedLen = (frameLen + kFrameUnitBytes - 1) / kFrameUnitBytes * kFrameUnitBytes;
    rc = CmdSet_CheckOutput(out, outLen, paddedLen);
    // A size query, with out null, ends here with the result of the check.
    if (rc != OK || out == nullptr) return rc;
    uint64_t written = bodyLen;
    rc = write(request, out + kHeadBytes, &written);
    if (rc != OK) return rc;
    std::memcpy(out, kRequestMagic, sizeof kRequestMagic);
    putBe16(out + 4, record->m_tag);
    out[6] = static_cast<uint8_t>(record->m_classWord);
    out[7] = static_cast<uint8_t>(record->m_classWord >> 8);
    putBe16(out + 8, static_cast<uint16_t>(bodyLen));
    // The field is zeroed so that summing the whole frame equals summing it without these two
    // bytes, which is what checkSum does on an answer. Tag, class word, length and body must all
    // be in place by now.
    out[kChecksumAt] = 0;
    out[kChecksumAt + 1] = 0;
    putBe16(out + kChecksumAt, static_cast<uint16_t>(calc_checksum(out, frameLen, false)));
    // The padding lies outside both n and the checksum; clearing it keeps old buffer contents from
    // going out with the frame.
    std::memset(out + frameLen, 0, paddedLen - frameLen);
    *outLen = paddedLen;
    return OK;
}

uint32_t CmdProtocal_6375Dramek::unwrapKind(size_t kind, const CmdCryptParam*, ProtocalParam* param,
                                            const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    uint64_t bodyLen = 0;
    uint32_t rc = openAnswer(param, in, inLen, &bodyLen);
    if (rc != OK) return rc;
    // openAnswer has refused anything shorter than the head, so the subtraction cannot wrap.
    if (inLen - kHeadBytes < bodyLen) return RECEIVE_DATA_INVALID;
    const uint8_t* body = in + kHeadBytes;
    if (kind == BinStream) {
        // Only raw bytes are matched to their request by tag; an APDU answer with another tag goes
        // on to the checksum.
        if (readBe16(in + 4) != static_cast<ProtocalParam_6375Dramek*>(param)->m_tag) return RECEIVE_DATA_INVALID;
        rc = checkSum(in, bodyLen);
        if (rc != OK) return rc;
        return reply.deliverInData(body, bodyLen);
    }
    if (bodyLen < kStatusWordBytes) return RECEIVE_DATA_INVALID;
    rc = checkSum(in, bodyLen);
    if (rc != OK) return rc;
    // A 5-byte body is 3 bytes of data with the status word in its bytes 3 and 4. A body of
    // exactly 2 delivers empty data.
    const uint64_t dataLen = bodyLen - kStatusWordBytes;
    rc = reply.deliverInData(body, dataLen);
    if (rc != OK) return rc;
    // Set only once the data has been delivered, so a failed delivery leaves the old status word
    // in the reply.
    static_cast<CmdSet_UKeyEx&>(reply).m_sw = readBe16(body + dataLen);
    return OK;
}
