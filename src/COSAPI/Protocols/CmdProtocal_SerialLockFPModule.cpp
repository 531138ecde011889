/*
 * Builds and checks the packages of a serial lock module: sync bytes, address, identifier, 16-bit
 * length, payload and a 16-bit byte sum. wrapKind and unwrapKind choose one of three treatments: a
 * package composed from fields, a caller-built package to which only the sum is added, or raw
 * bytes. The first two share checkedLength on the way back, which ties the length field to the
 * bytes received and verifies the sum; the raw kind reads the length only to find the package's
 * end. Crypt parameters and the parameter record are ignored throughout.
 */
#include "Protocols/CmdProtocal_SerialLockFPModule.h"

#include <array>
#include <cstring>
#include <vector>

#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_LockModuleBin.h"

namespace {

using Framer = CmdProtocal_SerialLockFPModule;

constexpr std::array<const char*, 3> kKinds{"CMDSET_LOCKMODULE", "CMDSET_BINSTREAM", "CMDSET_LOCKMODULEBIN"};
// The values are positions in kKinds, so both lists must be changed together.
enum Kind : size_t { kLockModule, kBinStream, kLockModuleBin };

constexpr uint64_t kSyncLen = sizeof(Framer::kSync);
constexpr uint64_t kAddressOffset = kSyncLen;
// A caller-built package must hold more than the head's first eight bytes.
constexpr uint64_t kMinBinBytes = 9;
// Below this length an unwrap of a caller-built package refuses the input.
constexpr uint64_t kMinBinReplyBytes = 11;
// The shortest reply of any kind: a head and a sum.
constexpr uint64_t kMinReplyBytes = Framer::kHeadBytes + Framer::kSumBytes;

// Stores the high byte first, the order checkedLength reads back: 0x0123 becomes 01 23.
void putSum(uint16_t sum, uint8_t* out) {
    out[0] = static_cast<uint8_t>(sum >> 8);
    out[1] = static_cast<uint8_t>(sum);
}

// Sizes the package first, then writes it from front to back. The sum has to come last, because it
// is computed over bytes already placed in out.
uint32_t wrapLockModule(const CmdSet_LockModule& set, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return ARGUMENTBAD;
    uint8_t id = 0;
    // Checked before any sizing, so an unsupported package type is reported even by a size query.
    if (CmdSet_LockModule::packageIdOf(set.m_packageType, &id) != OK) return NOT_SUPPORTED;
    uint64_t payloadLen = 0;
    uint32_t rc = set.serializePayload(nullptr, &payloadLen);
    if (rc != OK) return rc;
    // The length field is 16 bits wide.
    if (payloadLen > Framer::kMaxPayloadBytes) return DATA_LEN_ERROR;
    const uint64_t needed = Framer::kHeadBytes + payloadLen + Framer::kSumBytes;
    rc = CmdSet_CheckOutput(out, outLen, needed);
    if (rc != OK || out == nullptr) return rc;

    std::memcpy(out, Framer::kSync, kSyncLen);
    std::memcpy(out + kAddressOffset, set.m_address, CmdSet_LockModule::kAddressBytes);
    out[Framer::kIdentifierOffset] = id;
    // The length field counts the sum as well as the payload: 3 payload bytes give 5, written as
    // 00 05.
    const uint64_t length = payloadLen + Framer::kSumBytes;
    out[Framer::kLengthOffset] = static_cast<uint8_t>(length >> 8);
    out[Framer::kLengthOffset + 1] = static_cast<uint8_t>(length);
    // The payload is written straight to its final place; payloadLen still holds the size found by
    // the first pass.
    rc = set.serializePayload(out + Framer::kHeadBytes, &payloadLen);
    if (rc != OK) return rc;
    // The sum starts at the identifier and covers the length field and the payload; sync bytes and
    // address stay outside it.
    const uint64_t summed = Framer::kHeadBytes - Framer::kIdentifierOffset + payloadLen;
    putSum(Framer::packageSum(out + Framer::kIdentifierOffset, summed), out + Framer::kHeadBytes + payloadLen);
    *outLen = needed;
    return OK;
}

// Appends the sum and nothing else. The head goes out as the caller wrote it, so its length field
// must already count the two sum bytes that are added here.
uint32_t wrapLockModuleBin(const CmdSet_LockModuleBin& set, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr || set.m_data == nullptr || set.m_dataLen < kMinBinBytes) return ARGUMENTBAD;
    const uint64_t needed = set.m_dataLen + Framer::kSumBytes;
    const uint32_t rc = CmdSet_CheckOutput(out, outLen, needed);
    if (rc != OK || out == nullptr) return rc;
    std::memcpy(out, set.m_data, set.m_dataLen);
    putSum(Framer::packageSum(out + Framer::kIdentifierOffset, set.m_dataLen - Framer::kIdentifierOffset),
           out + set.m_dataLen);
    *outLen = needed;
    return OK;
}

// L of a received package of exactly inLen bytes whose sum matches;
// RECEIVE_DATA_INVALID for a length that disagrees with what arrived or that
// leaves out the length bytes themselves, and for a wrong sum.
uint32_t checkedLength(const uint8_t* in, uint64_t inLen, uint64_t* length) {
    // Reads the head without a bounds check of its own: callers must first make sure that inLen
    // reaches past the length field, as both do with their minimum lengths.
    const uint64_t l = Framer::lengthOf(in);
    // The first test keeps the later subtraction of kSumBytes from wrapping below zero. The second
    // wants an exact fit, so surplus bytes behind the package are refused as well as missing ones.
    if (l < Framer::kSumBytes || Framer::kHeadBytes + l != inLen) return RECEIVE_DATA_INVALID;
    // L counts from behind the two length bytes and includes the two sum bytes; these cancel out,
    // so the sum begins L bytes after the start of the length field.
    const uint64_t sumAt = Framer::kLengthOffset + l;
    const uint16_t expected = static_cast<uint16_t>((in[sumAt] << 8) | in[sumAt + 1]);
    if (Framer::packageSum(in + Framer::kIdentifierOffset, sumAt - Framer::kIdentifierOffset) != expected) {
        return RECEIVE_DATA_INVALID;
    }
    *length = l;
    return OK;
}

uint32_t unwrapLockModule(const uint8_t* in, uint64_t inLen, CmdSet_LockModule& reply) {
    if (in == nullptr) return ARGUMENTBAD;
    // Must come before the sync comparison and checkedLength, which both read from the head.
    if (inLen < kMinReplyBytes) return RECEIVE_DATA_INVALID;
    if (std::memcmp(in, Framer::kSync, kSyncLen) != 0) return RECEIVE_DATA_INVALID;
    uint64_t length = 0;
    uint32_t rc = checkedLength(in, inLen, &length);
    if (rc != OK) return rc;
    CmdSet_LockModule::_PackageType type{};
    if (CmdSet_LockModule::packageTypeOf(in[Framer::kIdentifierOffset], &type) != OK) return RECEIVE_DATA_INVALID;
    const uint64_t payloadLen = length - Framer::kSumBytes;
    const uint8_t* payload = in + Framer::kHeadBytes;
    uint8_t code = 0;
    if (CmdSet_LockModule::carriesCode(type)) {
        // A command or acknowledge package without its code byte.
        if (payloadLen == 0) return RECEIVE_DATA_INVALID;
        code = payload[0];
        ++payload;
    }
    // Measured from payload to the end of the payload area, so a code byte already stepped over is
    // not counted: 4 payload bytes leave 3 with a code and 4 without.
    const uint64_t dataLen = in + Framer::kHeadBytes + payloadLen - payload;
    rc = reply.compose_package(type, in + kAddressOffset, code, dataLen > 0 ? payload : nullptr, dataLen);
    if (rc != OK) return rc;
    // The package's fields carry the reply; nothing goes to the reply buffer.
    reply.m_inDataLen = 0;
    return OK;
}

// Reverses wrapLockModuleBin by checking the sum and delivering the package without it. The sync
// bytes are not compared here, and too short an input is ARGUMENTBAD, whereas the other two kinds
// report RECEIVE_DATA_INVALID.
uint32_t unwrapLockModuleBin(const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if (in == nullptr || inLen < kMinBinReplyBytes) return ARGUMENTBAD;
    uint64_t length = 0;
    const uint32_t rc = checkedLength(in, inLen, &length);
    if (rc != OK) return rc;
    return reply.deliverInData(in, inLen - Framer::kSumBytes);
}

// The whole package as it came; only its length field is read.
uint32_t unwrapBinStream(const uint8_t* in, uint64_t inLen, CmdSet& reply) {
    if (in == nullptr) return ARGUMENTBAD;
    if (inLen < Framer::kHeadBytes) return RECEIVE_DATA_INVALID;
    // Surplus bytes are dropped here, not refused: with L = 5 and kHeadBytes + 8 bytes received,
    // kHeadBytes + 5 are delivered. The sum is among them and is not verified.
    const uint64_t packageLen = Framer::kHeadBytes + Framer::lengthOf(in);
    if (packageLen > inLen) return RECEIVE_DATA_INVALID;
    return reply.deliverInData(in, packageLen);
}

}  // namespace

CmdProtocal_SerialLockFPModule::~CmdProtocal_SerialLockFPModule() = default;

uint32_t CmdProtocal_SerialLockFPModule::getSyncByteLen(uint64_t* len) {
    if (len == nullptr) return ARGUMENTBAD;
    *len = kSyncLen;
    return OK;
}

// A mismatch or too few bytes gives ARGUMENTBAD, not RECEIVE_DATA_INVALID, so the result alone
// does not tell a bad call from a line that is out of step.
uint32_t CmdProtocal_SerialLockFPModule::checkSyncBytes(const uint8_t* data, uint64_t len) {
    if (data == nullptr || len < kSyncLen) return ARGUMENTBAD;
    return std::memcmp(data, kSync, kSyncLen) == 0 ? OK : ARGUMENTBAD;
}

// Adds the bytes modulo 65,536; the cast drops the carry, so 0xFFFF plus 2 becomes 1. Sender and
// receiver agree only if both wrap this way.
uint16_t CmdProtocal_SerialLockFPModule::packageSum(const uint8_t* data, uint64_t len) {
    uint16_t sum = 0;
    for (uint64_t i = 0; i < len; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    return sum;
}

// Big-endian: the bytes 01 02 give 258. The head must be readable up to and including the second
// length byte.
uint64_t CmdProtocal_SerialLockFPModule::lengthOf(const uint8_t* head) {
    return static_cast<uint64_t>((head[kLengthOffset] << 8) | head[kLengthOffset + 1]);
}

std::span<const char* const> CmdProtocal_SerialLockFPModule::acceptedKinds() const { return kKinds; }

uint32_t CmdProtocal_SerialLockFPModule::wrapKind(size_t kind, const CmdCryptParam* /*crypt*/,
                                                  ProtocalParam* /*param*/, const CmdSet& request, uint8_t* out,
                                                  uint64_t* outLen) {
    switch (kind) {
        case kLockModule:
            return wrapLockModule(static_cast<const CmdSet_LockModule&>(request), out, outLen);
        case kBinStream:
            return static_cast<const CmdSet_BinStream&>(request).serialize(out, outLen);
        case kLockModuleBin:
            return wrapLockModuleBin(static_cast<const CmdSet_LockModuleBin&>(request), out, outLen);
        default:
            return CMDSET_UNSUPPORTED;
    }
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapKind(size_t kind, const CmdCryptParam* /*crypt*/,
                                                    ProtocalParam* /*param*/, const uint8_t* in, uint64_t inLen,
                                                    CmdSet& reply) {
    switch (kind) {
        case kLockModule:
            return unwrapLockModule(in, inLen, static_cast<CmdSet_LockModule&>(reply));
        case kBinStream:
            return unwrapBinStream(in, inLen, reply);
        case kLockModuleBin:
            return unwrapLockModuleBin(in, inLen, reply);
        default:
            return CMDSET_UNSUPPORTED;
    }
}
