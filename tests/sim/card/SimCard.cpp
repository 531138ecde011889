/*
 * Answers one command at a time under a single mutex. Each command is logged, then answered by the
 * first source that has something: the script, the applet, or the built-in command set. The
 * built-in commands share one buffer of waiting data, which some fill and GET RESPONSE drains.
 */
#include "sim/card/SimCard.h"

#include <algorithm>

namespace cardsim {

namespace {

constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kInsUpdateBinary = 0xD6;
constexpr uint8_t kInsInternalAuth = 0x88;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kInsVerify = 0x20;

Bytes Sw(uint8_t sw1, uint8_t sw2) { return {sw1, sw2}; }

Bytes WithSw(Bytes data, uint8_t sw1, uint8_t sw2) {
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

// Short Le 0 asks for 256 bytes.
size_t LeValue(uint8_t le) { return le == 0 ? 256 : le; }

}  // namespace

Bytes SimCard::handle(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(apdu);
    // A scripted answer replaces the command's effect too: an UPDATE BINARY answered here leaves
    // the file as it was.
    if (!m_script.empty()) {
        Bytes answer = std::move(m_script.front());
        m_script.pop_front();
        return answer;
    }
    // The applet runs with the mutex held, so it must not call this card's locking methods.
    if (m_config.applet) {
        if (std::optional<Bytes> answer = m_config.applet(apdu)) return *answer;
    }
    return respond(apdu);
}

void SimCard::scriptAnswer(Bytes answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(std::move(answer));
}

std::vector<Bytes> SimCard::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

Bytes SimCard::file() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.file;
}

void SimCard::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The file, the script and the log outlive a reset.
    m_pending.clear();
}

Bytes SimCard::hold(Bytes data) {
    m_pending = std::move(data);
    if (m_pending.empty()) return Sw(0x90, 0x00);
    // SW2 is one byte, with 0 for 256 or more: 32 waiting bytes give 61 20.
    return Sw(0x61, static_cast<uint8_t>(m_pending.size() >= 256 ? 0 : m_pending.size()));
}

Bytes SimCard::getResponse(uint8_t le) {
    if (m_pending.empty()) return Sw(0x6F, 0x00);
    // With 32 bytes waiting, Le 0x20 and maxPiece 10, the first piece is 10 bytes with 61 16, as
    // 22 remain.
    size_t piece = std::min(LeValue(le), m_pending.size());
    if (m_config.maxPiece != 0) piece = std::min(piece, m_config.maxPiece);
    Bytes data(m_pending.begin(), m_pending.begin() + static_cast<long>(piece));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(piece));
    if (m_pending.empty()) return WithSw(std::move(data), 0x90, 0x00);
    return WithSw(std::move(data), 0x61, static_cast<uint8_t>(m_pending.size() >= 256 ? 0 : m_pending.size()));
}

Bytes SimCard::respond(const Bytes& apdu) {
    if (apdu.size() < 4) return Sw(0x67, 0x00);
    const uint8_t ins = apdu[1];
    // Short forms only: header, then P3 (Le or Lc), then Lc data, then Le.
    const bool hasP3 = apdu.size() >= 5;
    const uint8_t p3 = hasP3 ? apdu[4] : 0;
    const size_t body = apdu.size() > 5 ? apdu.size() - 5 : 0;
    // Waiting data is lost to any other command, even one then refused for its length.
    if (ins != kInsGetResponse) m_pending.clear();
    switch (ins) {
        case kInsGetResponse:
            if (apdu.size() != 5) return Sw(0x67, 0x00);
            return getResponse(p3);
        // For a 16-byte file, Le 0 asks for 256 and gets 6C 10; Le 0x10 gets the data. P1 and P2
        // are not looked at.
        case kInsReadBinary: {
            if (apdu.size() != 5) return Sw(0x67, 0x00);
            // A wrong Le is answered with the length the card has.
            if (LeValue(p3) != m_config.file.size()) return Sw(0x6C, static_cast<uint8_t>(m_config.file.size()));
            return WithSw(m_config.file, 0x90, 0x00);
        }
        case kInsUpdateBinary:
            if (!hasP3 || p3 == 0 || body != p3) return Sw(0x67, 0x00);
            // The whole file is replaced, so its length becomes Lc and the next READ BINARY must
            // ask for that.
            m_config.file.assign(apdu.begin() + 5, apdu.end());
            return Sw(0x90, 0x00);
        // The trailing Le is required: Lc 8 makes 5 + 8 + 1 = 14 bytes.
        case kInsInternalAuth:
            // Case 4: the data waits for GET RESPONSE.
            if (!hasP3 || p3 == 0 || body != static_cast<size_t>(p3) + 1) return Sw(0x67, 0x00);
            return hold(m_config.authAnswer);
        case kInsSelect: {
            // Le may be present or absent here.
            if (!hasP3 || body < p3) return Sw(0x67, 0x00);
            // Whatever is selected succeeds, and its first data byte comes back in the six waiting
            // bytes, announced by 61 06.
            Bytes fci{0x6F, 0x04, 0x84, 0x02, apdu.size() > 5 ? apdu[5] : uint8_t{0}, 0x01};
            return hold(fci);
        }
        case kInsVerify:
            return Sw(0x90, 0x00);
        default:
            return Sw(0x6D, 0x00);
    }
}

}  // namespace cardsim
