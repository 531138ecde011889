// The CCID messages of the reader transport, as pure functions: the 10-byte
// header of a host message, the check of a reader's reply against the
// message it answers, and the slot-change notice of the interrupt endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kCcidHeaderBytes = 10;

// Host messages and the reply type each one is answered with.
constexpr uint8_t kCcidPowerOn = 0x62;
constexpr uint8_t kCcidPowerOff = 0x63;
constexpr uint8_t kCcidXfrBlock = 0x6F;
constexpr uint8_t kCcidDataBlock = 0x80;
constexpr uint8_t kCcidSlotStatus = 0x81;
// Interrupt notice of slots that changed.
constexpr uint8_t kCcidNotifySlotChange = 0x50;

// The reply type a host message expects (0 for a type the transport never sends).
uint8_t CcidMessage_ReplyType(uint8_t requestType);

// Header (slot 0, message-specific bytes 0) followed by data: writes
// kCcidHeaderBytes + len bytes to out, which must have that room.
void CcidMessage_Build(uint8_t type, uint8_t sequence, const uint8_t* data, uint32_t len, uint8_t* out);

enum class CcidVerdict {
    Answer,         // the reply to the message; data at offset 10
    TimeExtension,  // the reader asks for more time: read again
    Stale,          // the reply to an earlier message (another sequence): skip it, read again
    Incomplete,     // the reply's head, its data still to come: read on
    Invalid,        // short, or not a reply to this message
    Failed,         // the reader reports a failed command
};

struct CcidReply {
    CcidVerdict verdict = CcidVerdict::Invalid;
    uint32_t dataLength = 0;  // Answer and Incomplete: the data bytes the header announces
    uint8_t status = 0;       // bStatus
    uint8_t error = 0;        // bError
};

// Judges received bytes as the reply to a message of requestType sent with
// sequence.
CcidReply CcidMessage_CheckReply(const uint8_t* in, size_t len, uint8_t requestType, uint8_t sequence);

struct CcidSlotChange {
    uint8_t slot;  // (byte index - 1) * 4 + bit pair, modulo 256
    bool present;
};

// The slots whose change bit is set in a NotifySlotChange notice; empty for
// any other message, or one shorter than two bytes.
std::vector<CcidSlotChange> CcidMessage_SlotChanges(const uint8_t* in, size_t len);
