// A smart card that speaks the ISO 7816-4 commands the tests need, under the
// T=0 rules of ISO 7816-3 as a card sees them: a short case-2 command whose
// Le is not the length the card has gets 6C xx; response data of a case-4
// command waits behind 61 xx for GET RESPONSE (00 C0 00 00 Le), which hands
// it out in pieces of Le bytes with 61 xx while more remains. Written from
// those rules alone; it never links the device library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace cardsim {

using Bytes = std::vector<uint8_t>;

struct CardConfig {
    // 3B: direct convention; T0 = 0x0F historical bytes after no interface bytes.
    Bytes atr{0x3B, 0x8F, 0x80, 0x01, 'S', 'I', 'M', 'C', 'A', 'R', 'D', '-', 'T', '0', 0x00, 0x01, 0x02, 0x03, 0x04};
    // The transparent file of READ BINARY and UPDATE BINARY.
    Bytes file = Bytes(16, 0xA5);
    // What INTERNAL AUTHENTICATE (00 88) answers, after its 61 xx.
    Bytes authAnswer = Bytes(32, 0x5A);
    // Largest piece one GET RESPONSE hands out (0: as asked).
    size_t maxPiece = 0;
    // An application on the card (a loader, say) that answers the commands
    // it knows, its answer ending with the status word; nothing: the card's
    // own command set answers.
    std::function<std::optional<Bytes>(const Bytes& apdu)> applet = nullptr;
};

class SimCard {
public:
    explicit SimCard(CardConfig config = {}) : m_config(std::move(config)) {}

    const Bytes& atr() const { return m_config.atr; }
    // The card's answer to one command APDU: response data, SW1, SW2.
    Bytes handle(const Bytes& apdu);
    // The next answers, in order, whatever the commands are.
    void scriptAnswer(Bytes answer);
    // Commands received, in order.
    std::vector<Bytes> received() const;
    Bytes file() const;
    // Forgets pending response data (a reset or power-off).
    void reset();

private:
    Bytes respond(const Bytes& apdu);
    Bytes hold(Bytes data);
    Bytes getResponse(uint8_t le);

    mutable std::mutex m_mutex;
    CardConfig m_config;
    Bytes m_pending;
    std::deque<Bytes> m_script;
    std::vector<Bytes> m_received;
};

}  // namespace cardsim
