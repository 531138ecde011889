// The CCore TF card's secure element behind the message channel: each
// message is one extended APDU of class 0x80, each answer its data and SW1
// SW2. It plays the card's single PIN: set up once (80 8A P1 00: 0A, length,
// PIN), verified (80 20 with the PIN; without data it tells the tries left),
// changed (80 8A P1 01: old length, old PIN, 0A, new length, new PIN), its
// set-up state read (80 8C) and the verified state dropped (80 8E). A wrong
// PIN costs one try (63 Cx); with none left the PIN is locked (69 83).
// The bank commands (INS 42 to 56, 82 to 88, 92) go to its bank applet.
// It never links the device library.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge/MessageBridge.h"
#include "tfcard/BankApplet.h"

namespace simtfcard {

using simbridge::Bytes;

class TfCard {
public:
    static constexpr uint8_t kMaxTries = 3;
    static constexpr uint8_t kStateBlank = 0x00;
    static constexpr uint8_t kStateSet = 0x01;

    TfCard();

    const std::string& path() const { return m_bridge->path(); }
    // Every APDU received, in order.
    std::vector<Bytes> apdus() const { return m_bridge->received(); }
    // Connections the library made.
    size_t connections() const { return m_bridge->connections(); }
    // The next answer is these bytes instead of the card's own; calls queue.
    void answerOnce(const Bytes& answer);
    // The card answers the next `skip` APDUs itself, then this answer.
    void answerAfter(size_t skip, const Bytes& answer);
    // The answer to the next APDU comes only after this delay.
    void answerNextLate(std::chrono::milliseconds delay) { m_bridge->answerNextLate(delay); }
    // Waits until the late answers asked for have been sent.
    bool waitForLateAnswers(std::chrono::milliseconds limit) const { return m_bridge->waitForLateAnswers(limit); }
    // From now on the card's answers are held back until releaseHeld names
    // the APDU they answer; heldAnswers says when each went.
    void holdAnswers() { m_bridge->holdAnswers(); }
    void releaseHeld(const Bytes& apdu, std::chrono::steady_clock::time_point at) { m_bridge->releaseHeld(apdu, at); }
    std::vector<simbridge::MessageBridge::HeldAnswer> heldAnswers() const { return m_bridge->heldAnswers(); }
    // The card hangs up on the next APDU.
    void hangUpOnNext() { m_bridge->hangUpOnNext(); }

    bool verified() const;
    uint8_t triesLeft() const;
    Bytes pin() const;
    // Reads the bank applet's holdings under the card's lock.
    template <typename F>
    auto inspectBank(F&& read) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read(m_bank);
    }

private:
    Bytes answer(const Bytes& apdu);

    mutable std::mutex m_mutex;
    std::optional<Bytes> m_pin;
    uint8_t m_tries = kMaxTries;
    bool m_verified = false;
    std::deque<std::optional<Bytes>> m_overrides;
    BankApplet m_bank;
    std::unique_ptr<simbridge::MessageBridge> m_bridge;
};

}  // namespace simtfcard
