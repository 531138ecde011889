// The 6375 key behind the message channel: it takes SAFE frames (12-byte
// head, body, zero padding to a multiple of 8,192 bytes) and answers EFAS
// frames carrying the request's tag and a status word. Written from the wire
// format with its own checksum; it never links the device library.
//
// Class word 0x0470 bodies are extended APDUs: 80 EB answers the usage
// record of the selector (see setUsage), anything else 6D 00, unless a card
// answers them (setApduHandler: the simulated SKF key behind SAFE frames).
// Class word 0x0570 bodies are index-file parts, kept and answered with an
// empty body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/MessageBridge.h"

namespace simsafekey {

using simbridge::Bytes;

struct Request {
    uint16_t tag;
    uint16_t classWord;  // as the head carries it, low byte first
    Bytes body;
    size_t frameBytes;   // as received, padding included
    bool checksumOk;
};

// How the key misbehaves on the next commands; all off by default.
struct Faults {
    int busyAnswers = 0;         // answers with status 4 before the real one
    int otherMessages = 0;       // messages without "EFAS" before the answer
    bool answer = true;          // false: nothing after the messages above
    int status = 0;              // status word of the real answer
    bool wrongTag = false;       // the answer carries tag + 1
    bool badChecksum = false;    // the answer's checksum is off by one
    int answerDelayMs = 0;       // the key thinks this long before answering
    // The answer to the frame before comes again ahead of this one's, as if
    // it had come late.
    bool earlierAnswerFirst = false;
    // The answer carries the tag of the frame before instead of its own.
    bool earlierTag = false;
};

class SafeKey {
public:
    SafeKey();

    const std::string& path() const { return m_bridge->path(); }
    void setFaults(const Faults& faults);
    // The 8-byte body that 80 EB answers for selector (before 90 00).
    void setUsage(uint8_t selector, const Bytes& record);
    // Every APDU then goes to this card, whose answer (data, SW1 SW2) is the
    // answer's body.
    using ApduHandler = std::function<Bytes(const Bytes& apdu)>;
    void setApduHandler(ApduHandler handler);
    std::vector<Request> requests() const;
    // A message the key sends now, unasked, ahead of any answer.
    void sendUnasked(const Bytes& message) { m_bridge->send(message); }
    // The answers to the next frame come only after this delay.
    void answerNextLate(std::chrono::milliseconds delay) { m_bridge->answerNextLate(delay); }
    // The key hangs up on the next frame.
    void hangUpOnNext() { m_bridge->hangUpOnNext(); }

    // The key's checksum: inverted low 16 bits of the byte sum without bytes
    // 10 and 11.
    static uint16_t checksum(const Bytes& headAndBody);
    static Bytes answerFrame(uint16_t tag, uint16_t status, const Bytes& body, bool badChecksum = false);

private:
    std::vector<Bytes> handle(const Bytes& frame);

    mutable std::mutex m_mutex;
    Faults m_faults;
    std::map<uint8_t, Bytes> m_usage;
    ApduHandler m_apduHandler;
    std::vector<Request> m_requests;
    Bytes m_lastAnswer;  // the last real answer sent
    uint16_t m_lastTag = 0;  // the tag of the frame before
    std::unique_ptr<simbridge::MessageBridge> m_bridge;
};

}  // namespace simsafekey
