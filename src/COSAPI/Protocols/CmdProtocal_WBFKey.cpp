/*
 * Puts command bodies behind a prefix and a 16-bit length, and opens answers framed the same way.
 * On the way out, wrapKind picks a writer by kind, runs it once for the size and once to write
 * behind the head. On the way in, unwrapKind lets OpenBody check prefix and length, then treats
 * the body by kind: status word split off, bytes as they are, or a module frame checked and
 * opened. The prefixes come from the caller's ProtocalParam_WBFKey record; the pure byte stream
 * needs neither record nor head.
 */
#include "Protocols/CmdProtocal_WBFKey.h"

#include <cstring>

#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_PureBinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UKeyEx2.h"
#include "Protocols/CmdSet_UartUKeyEx.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/ModuleFrame.h"
#include "Protocols/StatusWordReply.h"

namespace {

// The order must follow the Kind enumeration, because the switches below select types by that
// number.
constexpr const char* kKinds[CmdProtocal_WBFKey::KindCount] = {
    "CMDSET_UKEYEX",        "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN", "CMDSET_SMODULE",
    "CMDSET_PUREBINSTREAM", "CMDSET_UKEYEX2",   "CMDSET_UARTUKEYEX",
};

uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Writes the body of one kind at out (null: size only) and gives its size.
using BodyWriter = uint32_t (*)(const CmdCryptParam* crypt, const CmdSet& request, uint8_t* out, uint64_t* len);

uint32_t WriteUKeyEx(const CmdCryptParam*, const CmdSet& request, uint8_t* out, uint64_t* len) {
    return static_cast<const CmdSet_UKeyEx&>(request).serialize(out, len);
}

uint32_t WriteUKeyEx2(const CmdCryptParam*, const CmdSet& request, uint8_t* out, uint64_t* len) {
    return static_cast<const CmdSet_UKeyEx2&>(request).serialize(out, len);
}

// The bytes of either raw kind; each is read through its own type, as the
// two share the fields but are no kin of each other.
uint32_t WriteBytes(const ByteStreamCommand& set, uint8_t* out, uint64_t* len) {
    // Null data is refused even when the length is 0, so an empty stream still needs a valid
    // pointer.
    if (set.m_data == nullptr) return ARGUMENTBAD;
    const uint32_t rc = CmdSet_CheckOutput(out, len, set.m_dataLen);
    if (rc != OK || out == nullptr) return rc;
    if (set.m_dataLen > 0) std::memcpy(out, set.m_data, set.m_dataLen);
    *len = set.m_dataLen;
    return OK;
}

uint32_t WriteBinStream(const CmdCryptParam*, const CmdSet& request, uint8_t* out, uint64_t* len) {
    return WriteBytes(static_cast<const CmdSet_BinStream&>(request), out, len);
}

uint32_t WriteSModuleBin(const CmdCryptParam*, const CmdSet& request, uint8_t* out, uint64_t* len) {
    return ModuleFrame::wrapSModuleBin(&static_cast<const CmdSet_SModuleBin&>(request), out, len);
}

uint32_t WriteSModule(const CmdCryptParam* crypt, const CmdSet& request, uint8_t* out, uint64_t* len) {
    return ModuleFrame::wrapSModule(crypt, &static_cast<const CmdSet_SModule&>(request), out, len);
}

uint32_t WriteUartUKeyEx(const CmdCryptParam* crypt, const CmdSet& request, uint8_t* out, uint64_t* len) {
    return ModuleFrame::wrapApdu(crypt, &static_cast<const CmdSet_UartUKeyEx&>(request), out, len);
}

// Gives the writer for a framed kind. PureBinStream has none here because wrapKind deals with it
// earlier; it would get null like an unknown kind.
BodyWriter WriterOf(size_t kind) {
    switch (kind) {
    case CmdProtocal_WBFKey::UKeyEx: return WriteUKeyEx;
    case CmdProtocal_WBFKey::UKeyEx2: return WriteUKeyEx2;
    case CmdProtocal_WBFKey::BinStream: return WriteBinStream;
    case CmdProtocal_WBFKey::SModuleBin: return WriteSModuleBin;
    case CmdProtocal_WBFKey::SModule: return WriteSModule;
    case CmdProtocal_WBFKey::UartUKeyEx: return WriteUartUKeyEx;
    default: return nullptr;
    }
}

// The record as this protocol's own, or null.
const ProtocalParam_WBFKey* RecordOf(ProtocalParam* param) { return dynamic_cast<ProtocalParam_WBFKey*>(param); }

// The body of a received TrvxFrame: prefix equal to the receive prefix and L
// body bytes within what arrived. minAfterPrefix is the fewest bytes the kind
// needs after the prefix.
uint32_t OpenBody(const ProtocalParam_WBFKey& record, const uint8_t* in, uint64_t inLen, uint64_t minAfterPrefix,
                  const uint8_t** body, uint64_t* bodyLen) {
    const uint64_t prefixLen = record.m_recvPrefixLen;
    // The first test keeps the subtraction from wrapping. Callers pass at least 2 for
    // minAfterPrefix, so both length bytes are present when they are read below.
    if (inLen < prefixLen || inLen - prefixLen < minAfterPrefix) return RECEIVE_DATA_INVALID;
    if (prefixLen > 0 && std::memcmp(in, record.m_recvPrefix, prefixLen) != 0) return RECEIVE_DATA_INVALID;
    const uint64_t length = ReadBe16(in + prefixLen);
    // L may be smaller than what arrived, and the surplus is ignored, but it may not be larger.
    // With a 5-byte prefix and 20 bytes received, L can be at most 13.
    if (length > inLen - prefixLen - CmdProtocal_WBFKey::kLengthBytes) return RECEIVE_DATA_INVALID;
    *body = in + prefixLen + CmdProtocal_WBFKey::kLengthBytes;
    *bodyLen = length;
    return OK;
}

// The module frame in a body: n + 10 within L and the CRC over the payload in
// the body's last two bytes.
uint32_t CheckBodyFrame(const uint8_t* body, uint64_t bodyLen, uint64_t* payloadLen) {
    // Must come first: it makes sure that the length field at offset 6 and the closing CRC lie
    // within the body.
    if (bodyLen < ModuleFrame::kOverheadBytes) return RECEIVE_DATA_INVALID;
    const uint64_t n = ReadBe16(body + 6);
    if (n + ModuleFrame::kOverheadBytes > bodyLen) return RECEIVE_DATA_INVALID;
    // The CRC is located from the body's end, not from the payload's, so bytes between the two are
    // tolerated. With L = 16 and n = 4 the frame itself needs 14, yet the CRC is read at offsets
    // 14 and 15 and covers just the 4 payload bytes.
    if (ReadBe16(body + bodyLen - ModuleFrame::kCrcBytes) != crc16_calc(body + ModuleFrame::kHeaderBytes, n)) {
        return RECEIVE_DATA_INVALID;
    }
    *payloadLen = n;
    return OK;
}

}  // namespace

CmdProtocal_WBFKey::~CmdProtocal_WBFKey() = default;

// The leading :: selects the free function; without it the method would call itself endlessly.
uint16_t CmdProtocal_WBFKey::crc16_calc(const uint8_t* data, uint64_t len) { return ::crc16_calc(data, len); }

std::span<const char* const> CmdProtocal_WBFKey::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_WBFKey::wrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param,
                                      const CmdSet& request, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    if (kind == PureBinStream) {
        // Works on a copy of the capacity, and the caller's value changes only on success.
        uint64_t len = *outLen;
        const uint32_t rc = WriteBytes(static_cast<const CmdSet_PureBinStream&>(request), out, &len);
        if (rc == OK) *outLen = len;
        return rc;
    }
    // The lookup gives null both for a missing record and for one of another protocol, and either
    // is refused.
    const ProtocalParam_WBFKey* record = RecordOf(param);
    if (record == nullptr || record->m_sendPrefix == nullptr) return ARGUMENTBAD;
    const BodyWriter write = WriterOf(kind);
    if (write == nullptr) return CMDSET_UNSUPPORTED;

    uint64_t bodyLen = 0;
    // Size pass: with a null buffer the writer reports only how long the body will be.
    uint32_t rc = write(crypt, request, nullptr, &bodyLen);
    if (rc != OK) return rc;
    // L is 16 bits: a longer body would go out with a cut length.
    if (bodyLen > kMaxBodyBytes) return DATA_LEN_ERROR;
    // With a 5-byte prefix and a body of 291 bytes, the head is 7 bytes, the total 298 and the
    // length field 01 23.
    const uint64_t headLen = record->m_sendPrefixLen + kLengthBytes;
    rc = CmdSet_CheckOutput(out, outLen, headLen + bodyLen);
    if (rc != OK) return rc;
    if (out == nullptr) return OK;
    // The writer gets exactly the announced size as its capacity, not the whole remaining buffer.
    uint64_t written = bodyLen;
    rc = write(crypt, request, out + headLen, &written);
    if (rc != OK) return rc;
    // The length field and the total rest on the size pass, so a writer that gives another count
    // now would make the frame disagree with its own head.
    if (written != bodyLen) return DATA_LEN_ERROR;
    // The head goes in last, so a failed writer leaves body bytes in the buffer but no head, and
    // *outLen is still the caller's capacity.
    if (record->m_sendPrefixLen > 0) std::memcpy(out, record->m_sendPrefix, record->m_sendPrefixLen);
    out[record->m_sendPrefixLen] = static_cast<uint8_t>(bodyLen >> 8);
    out[record->m_sendPrefixLen + 1] = static_cast<uint8_t>(bodyLen);
    *outLen = headLen + bodyLen;
    return OK;
}

uint32_t CmdProtocal_WBFKey::unwrapKind(size_t kind, const CmdCryptParam* crypt, ProtocalParam* param,
                                        const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if (in == nullptr) return ARGUMENTBAD;
    // Handled before the record is looked up, as this kind has no prefix to compare and works
    // without a record.
    if (kind == PureBinStream) return reply.deliverInData(in, inLen);
    const ProtocalParam_WBFKey* record = RecordOf(param);
    if (record == nullptr || record->m_recvPrefix == nullptr) return ARGUMENTBAD;

    const uint8_t* body = nullptr;
    uint64_t bodyLen = 0;
    uint32_t rc = OK;
    switch (kind) {
    case UKeyEx:
    case UKeyEx2: {
        if (inLen <= 1) return RECEIVE_DATA_INVALID;
        // The 4 stands for the two length bytes and the two bytes of a status word, the shortest
        // answer to an APDU.
        rc = OpenBody(*record, in, inLen, 4, &body, &bodyLen);
        if (rc != OK) return rc;
        if (bodyLen <= 1) return RECEIVE_DATA_INVALID;
        // The two reply types are cast separately because each has its own m_sw; the shared helper
        // then needs only the base set and a pointer to that field.
        uint16_t* sw = kind == UKeyEx ? &static_cast<CmdSet_UKeyEx&>(reply).m_sw
                                      : &static_cast<CmdSet_UKeyEx2&>(reply).m_sw;
        return StatusWordReply_Deliver(body, bodyLen, &reply, sw);
    }
    case BinStream:
        if (inLen <= 1) return RECEIVE_DATA_INVALID;
        rc = OpenBody(*record, in, inLen, kLengthBytes, &body, &bodyLen);
        if (rc != OK) return rc;
        return reply.deliverInData(body, bodyLen);
    case SModuleBin: {
        // The prefix, L, and the smallest module frame with one payload byte.
        if (inLen < record->m_recvPrefixLen || inLen - record->m_recvPrefixLen < kLengthBytes + 11) {
            return ARGUMENTBAD;
        }
        rc = OpenBody(*record, in, inLen, kLengthBytes, &body, &bodyLen);
        if (rc != OK) return rc;
        uint64_t n = 0;
        rc = CheckBodyFrame(body, bodyLen, &n);
        if (rc != OK) return rc;
        // The caller gets the frame's header together with the payload; only the CRC is cut off.
        return reply.deliverInData(body, bodyLen - ModuleFrame::kCrcBytes);
    }
    case SModule: {
        rc = OpenBody(*record, in, inLen, kLengthBytes, &body, &bodyLen);
        if (rc != OK) return rc;
        // Equality is refused too, since a frame of bare overhead has no payload to hold a status.
        if (bodyLen <= ModuleFrame::kOverheadBytes) return RECEIVE_DATA_INVALID;
        uint64_t n = 0;
        rc = CheckBodyFrame(body, bodyLen, &n);
        if (rc != OK) return rc;
        ModuleFrame::Payload opened;
        // Opened only after the CRC matched, as the CRC was taken over the payload in its
        // transmitted form.
        rc = ModuleFrame::openPayload(crypt, body + ModuleFrame::kHeaderBytes, n, body[5], &opened);
        if (rc != OK) return rc;
        // Without a status byte there is no answer to report.
        if (opened.size() == 0) return RECEIVE_DATA_INVALID;
        auto& set = static_cast<CmdSet_SModule&>(reply);
        // Set before delivery, so the status survives a BUFFER_TOO_SMALL from the data that
        // follows it.
        set.m_status = opened.data()[0];
        return set.deliverInData(opened.data() + 1, opened.size() - 1);
    }
    case UartUKeyEx: {
        rc = OpenBody(*record, in, inLen, kLengthBytes, &body, &bodyLen);
        if (rc != OK) return rc;
        // The body is exactly one module frame, CRC right after the payload.
        return ModuleFrame::unwrapApdu(crypt, body, bodyLen, &reply, &static_cast<CmdSet_UartUKeyEx&>(reply).m_sw,
                                       ModuleFrameCrcAt::FrameEnd);
    }
    default:
        return CMDSET_UNSUPPORTED;
    }
}
