/*
 * Turns text or binary loader commands into single lines, and an answered line back into reply
 * data and a status word. Both wrappers end in writeLine, which adds the lead and end bytes; the
 * binary one makes hex text of its data first. Both reply kinds share unwrapLine, which checks the
 * line's ends, decodes the digits and splits off the status. Nothing is kept between calls, and
 * the crypt and protocol records are ignored.
 */
#include "Protocols/CmdProtocal_SerialRAQ.h"

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "Protocols/CmdSet_RAQBinCmd.h"
#include "Protocols/CmdSet_RAQTextCmd.h"

namespace {

using Framer = CmdProtocal_SerialRAQ;

// Keep the order in step with Kind below, since wrapKind and unwrapKind choose the command type by
// that number.
constexpr std::array<const char*, 2> kKinds{"CMDSET_RAQTEXTCMD", "CMDSET_RAQBINCMD"};
enum Kind : size_t { kText, kBin };

constexpr uint64_t kStatusBytes = 2;
constexpr unsigned char kUpperCase = 1;

// U, the body, LF.
uint32_t writeLine(const uint8_t* body, uint64_t bodyLen, uint8_t* out, uint64_t* outLen) {
    // Lead and end add two bytes, so a body of 4 makes a line of 6.
    const uint64_t needed = bodyLen + 2;
    const uint32_t rc = CmdSet_CheckOutput(out, outLen, needed);
    // A size query leaves here with OK and *outLen already set; a short buffer leaves before a
    // byte is written.
    if (rc != OK || out == nullptr) return rc;
    out[0] = Framer::kLead;
    if (bodyLen > 0) std::memcpy(out + 1, body, bodyLen);
    out[needed - 1] = Framer::kEnd;
    *outLen = needed;
    return OK;
}

template <class Set>
uint32_t wrapText(const Set& set, uint8_t* out, uint64_t* outLen) {
    if (set.m_data == nullptr || outLen == nullptr) return ARGUMENTBAD;
    return writeLine(set.m_data, set.m_dataLen, out, outLen);
}

template <class Set>
uint32_t wrapHex(const Set& set, uint8_t* out, uint64_t* outLen) {
    if (set.m_data == nullptr || outLen == nullptr) return ARGUMENTBAD;
    size_t textLen = 0;
    // The first pass has no buffer and only asks for the text length, which counts the terminating
    // NUL: bytes 1A 2B give 5, of which 4 digits are sent.
    uint32_t rc = CommUtil_Hex2String(set.m_data, set.m_dataLen, nullptr, &textLen, kUpperCase);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    std::vector<char> text;
    try {
        text.resize(textLen);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    rc = CommUtil_Hex2String(set.m_data, set.m_dataLen, text.data(), &textLen, kUpperCase);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    // Without the text's terminating NUL.
    return writeLine(reinterpret_cast<const uint8_t*>(text.data()), textLen - 1, out, outLen);
}

template <class Set>
uint32_t unwrapLine(const uint8_t* in, uint64_t inLen, Set& reply) {
    // The length test must come before the end bytes are read, as inLen - 1 and inLen - 2 would
    // wrap on an empty reply.
    if (in == nullptr || inLen < Framer::kMinReplyBytes || in[0] != Framer::kLead || in[inLen - 1] != Framer::kEnd) {
        return ARGUMENTBAD;
    }
    std::string text;
    std::vector<uint8_t> bytes;
    try {
        text.assign(reinterpret_cast<const char*>(in + 1), inLen - 2);
        bytes.resize(text.size() / 2);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    // A NUL inside the line would end the hex text early.
    if (text.find('\0') != std::string::npos) return ARGUMENTBAD;
    // Goes in as the room in bytes and comes out as the number decoded.
    size_t decoded = bytes.size();
    const uint32_t rc = CommUtil_String2Hex(text.c_str(), bytes.data(), &decoded);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    if (decoded < kStatusBytes) return ARGUMENTBAD;
    // For the body 12349000 four bytes are decoded: dataLen is 2, the data is 12 34 and the status
    // word 0x9000.
    const uint64_t dataLen = decoded - kStatusBytes;
    const uint32_t delivered = reply.deliverInData(bytes.data(), dataLen);
    if (delivered != OK) return delivered;
    // Set only after delivery succeeded, so a reply that does not fit leaves the earlier status
    // word in place.
    reply.m_sw = static_cast<uint16_t>((bytes[dataLen] << 8) | bytes[dataLen + 1]);
    return OK;
}

}  // namespace

CmdProtocal_SerialRAQ::~CmdProtocal_SerialRAQ() = default;

std::span<const char* const> CmdProtocal_SerialRAQ::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_SerialRAQ::wrapKind(size_t kind, const CmdCryptParam* /*crypt*/, ProtocalParam* /*param*/,
                                         const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    // The casts are unchecked: kind must name the set's real type, and a value other than kText is
    // taken as binary.
    if (kind == kText) return wrapText(static_cast<const CmdSet_RAQTextCmd&>(request), out, outLen);
    return wrapHex(static_cast<const CmdSet_RAQBinCmd&>(request), out, outLen);
}

uint32_t CmdProtocal_SerialRAQ::unwrapKind(size_t kind, const CmdCryptParam* /*crypt*/, ProtocalParam* /*param*/,
                                           const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if (kind == kText) return unwrapLine(in, inLen, static_cast<CmdSet_RAQTextCmd&>(reply));
    return unwrapLine(in, inLen, static_cast<CmdSet_RAQBinCmd&>(reply));
}
