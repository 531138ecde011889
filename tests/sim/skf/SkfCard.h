// A simulated SKF key: the card behind every transport of the SKF keys. It
// takes one command APDU (short or extended lengths) and gives the reply
// data and the status word; what it knows is split into applets, each
// answering the instructions of its own area over the one shared card state.
// Written from the command set of the keys; it never links the device library.
// Every member is safe to call from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/skf/SkfCardState.h"

namespace skfsim {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwSecurityNotSatisfied = 0x6982;
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint16_t kSwNotFound = 0x6A88;
constexpr uint16_t kSwWrongP1P2 = 0x6A86;
constexpr uint16_t kSwBadInstruction = 0x6D00;
constexpr uint16_t kSwBadClass = 0x6E00;

struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    std::optional<uint32_t> le;  // as sent (0 in an extended field: 65,536)
    bool extended = false;
};

struct Answer {
    Bytes data;
    uint16_t sw = kSwOk;

    static Answer ok(Bytes data = {}) { return Answer{std::move(data), kSwOk}; }
    static Answer status(uint16_t sw) { return Answer{{}, sw}; }
};

class SkfCard;

// One area of the card (device, PINs, applications, keys...). handle()
// answers the APDUs of its area and nothing for the others; it runs under
// the card's lock with the card state at hand.
class SkfApplet {
public:
    virtual ~SkfApplet() = default;
    virtual std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) = 0;
};

class SkfCard {
public:
    SkfCard();
    ~SkfCard();

    // One APDU in, data followed by SW1 SW2 out.
    Bytes handle(const Bytes& apdu);

    // Reads an APDU's wire form; nothing when it is malformed.
    static std::optional<Apdu> parse(const Bytes& bytes);

    // The next command is answered with this status word and no data.
    void failNext(uint16_t sw);
    // The next command is answered so, whatever it asks (a hostile or
    // scripted reply).
    void answerNext(Answer answer);
    // APDUs received, as they came.
    std::vector<Bytes> received() const;
    void clearReceived();

    // The state under the card's lock, for a test's set-up and checks.
    template <class F>
    auto withState(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_state);
    }

private:
    Answer dispatch(const Apdu& apdu);

    mutable std::mutex m_mutex;
    CardState m_state;
    std::vector<std::unique_ptr<SkfApplet>> m_applets;
    std::deque<Answer> m_scripted;
    std::vector<Bytes> m_received;
};

}  // namespace skfsim
