/*
 * Builds the messages sent to a CCID reader and judges what comes back, working on plain byte
 * buffers with no input or output of its own. CCID_DEVICE builds a request under a sequence
 * number, then checks the bytes received so far against the same type and number after every read;
 * the verdict tells it to finish, read on, start over or give up. Slot-change notices are decoded
 * separately.
 */
#include "DeviceIo/CcidMessage.h"

#include <cstring>

namespace {

constexpr size_t kLengthOffset = 1;
constexpr size_t kSequenceOffset = 6;
constexpr size_t kStatusOffset = 7;
constexpr size_t kErrorOffset = 8;
// bmCommandStatus, bits 6 and 7 of bStatus.
constexpr uint8_t kCommandStatusShift = 6;
constexpr uint8_t kCommandFailed = 1;
constexpr uint8_t kTimeExtension = 2;
constexpr size_t kSlotsPerByte = 4;

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint8_t CcidMessage_ReplyType(uint8_t requestType) {
    switch (requestType) {
        case kCcidPowerOn:
        case kCcidXfrBlock:
            return kCcidDataBlock;
        case kCcidPowerOff:
            return kCcidSlotStatus;
        default:
            return 0;
    }
}

// `out` must hold kCcidHeaderBytes + len bytes; `data` may be null when len is 0. The length goes
// out low byte first: 261 becomes 05 01 00 00.
void CcidMessage_Build(uint8_t type, uint8_t sequence, const uint8_t* data, uint32_t len, uint8_t* out) {
    std::memset(out, 0, kCcidHeaderBytes);
    out[0] = type;
    for (size_t i = 0; i < 4; ++i) out[kLengthOffset + i] = static_cast<uint8_t>(len >> (8 * i));
    out[kSequenceOffset] = sequence;
    if (len > 0) std::memcpy(out + kCcidHeaderBytes, data, len);
}

CcidReply CcidMessage_CheckReply(const uint8_t* in, size_t len, uint8_t requestType, uint8_t sequence) {
    CcidReply reply;
    if (in == nullptr || len < kCcidHeaderBytes) return reply;
    reply.status = in[kStatusOffset];
    reply.error = in[kErrorOffset];
    // A reply of another sequence answers an earlier message (a late reply
    // to one that timed out): it is never taken for this one.
    if (in[kSequenceOffset] != sequence) {
        reply.verdict = CcidVerdict::Stale;
        return reply;
    }
    // Checked after the sequence, so a late reply of another type is dropped as stale and does not
    // fail the current exchange.
    if (in[0] != CcidMessage_ReplyType(requestType)) return reply;
    const uint8_t commandStatus = static_cast<uint8_t>(reply.status >> kCommandStatusShift);
    // Tested before the error byte, which may be non-zero in a time extension and would otherwise
    // read as a failure. A status of 0x80 gives 2 here, 0x40 gives 1.
    if (commandStatus == kTimeExtension) {
        reply.verdict = CcidVerdict::TimeExtension;
        return reply;
    }
    if (commandStatus == kCommandFailed || reply.error != 0) {
        reply.verdict = CcidVerdict::Failed;
        return reply;
    }
    reply.dataLength = ReadLe32(in + kLengthOffset);
    // The subtraction cannot wrap, since shorter input was turned away above. If 300 data bytes
    // are announced and 200 are there, the verdict is Incomplete.
    reply.verdict = reply.dataLength > len - kCcidHeaderBytes ? CcidVerdict::Incomplete : CcidVerdict::Answer;
    return reply;
}

std::vector<CcidSlotChange> CcidMessage_SlotChanges(const uint8_t* in, size_t len) {
    std::vector<CcidSlotChange> changes;
    if (in == nullptr || len < 2 || in[0] != kCcidNotifySlotChange) return changes;
    for (size_t i = 1; i < len; ++i) {
        for (size_t k = 0; k < kSlotsPerByte; ++k) {
            // Each slot takes two bits, present below changed. A first byte of 0x0B reports slot 0
            // present and slot 1 gone; the second byte starts at slot 4.
            const bool present = (in[i] >> (2 * k) & 1) != 0;
            const bool changed = (in[i] >> (2 * k + 1) & 1) != 0;
            if (changed) changes.push_back({static_cast<uint8_t>((i - 1) * kSlotsPerByte + k), present});
        }
    }
    return changes;
}
