/*
 * Plays the card behind a message bridge: each APDU the bridge delivers goes to answer, which
 * returns one reply. A queued override is used first; otherwise the frame is checked, the bank
 * applet gets the instructions it handles, and the PIN commands are run here. One mutex guards the
 * PIN state, the overrides and the applet.
 */
#include "tfcard/TfCard.h"

#include "tfcard/StatusWords.h"

namespace simtfcard {

namespace {

using namespace sw;

constexpr uint8_t kNewPinTag = 0x0A;

Bytes withOk(uint8_t byte) { return {byte, 0x90, 0x00}; }

}  // namespace

TfCard::TfCard()
    : m_bridge(std::make_unique<simbridge::MessageBridge>([this](const Bytes& apdu) {
          return std::vector<Bytes>{answer(apdu)};
      })) {}

void TfCard::answerOnce(const Bytes& answer) { answerAfter(0, answer); }

// With skip 2 the queue gains two empty entries and then the answer, so two APDUs are handled
// normally and the third gets it. The count starts after entries already queued.
void TfCard::answerAfter(size_t skip, const Bytes& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_overrides.insert(m_overrides.end(), skip, std::nullopt);
    m_overrides.push_back(answer);
}

bool TfCard::verified() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_verified;
}

uint8_t TfCard::triesLeft() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tries;
}

Bytes TfCard::pin() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pin.value_or(Bytes{});
}

Bytes TfCard::answer(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_overrides.empty()) {
        const std::optional<Bytes> out = m_overrides.front();
        m_overrides.pop_front();
        // The APDU is not even parsed in this case, so the card's state stays as it was.
        if (out) return *out;
    }
    // CLA INS P1 P2 00 Lc(2) data, nothing after the data.
    if (apdu.size() < 7 || apdu[0] != 0x80 || apdu[4] != 0x00) return kWrongData;
    const size_t lc = static_cast<size_t>(apdu[5] << 8 | apdu[6]);
    if (apdu.size() != 7 + lc) return kWrongData;
    const Bytes data(apdu.begin() + 7, apdu.end());
    const uint8_t ins = apdu[1];
    const uint8_t p1 = apdu[2];
    // Comes before the P2 check because the applet gives P2 a meaning, while the PIN commands need
    // it to be 00.
    if (BankApplet::handles(ins)) return m_bank.answer(ins, p1, apdu[3], data);
    if (apdu[3] != 0x00) return kWrongData;

    // Checks a presented PIN against the card's, counting the try.
    auto present = [this](const Bytes& given) -> Bytes {
        if (!m_pin) return kNotAllowed;
        // Checked before the comparison, so even the right PIN is refused once the tries are gone,
        // and the decrement below cannot wrap.
        if (m_tries == 0) return kLocked;
        if (given == *m_pin) {
            m_tries = kMaxTries;
            m_verified = true;
            return kOk;
        }
        m_verified = false;
        --m_tries;
        // With 3 tries left a wrong PIN gives 63 C2; the one that uses up the last try already
        // answers kLocked.
        return m_tries == 0 ? kLocked : Bytes{0x63, static_cast<uint8_t>(0xC0 | m_tries)};
    };

    switch (ins) {
    case 0x20:
        // Without data this only asks for the tries left and costs none.
        if (data.empty()) return withOk(m_tries);
        return present(data);
    case 0x8A: {
        if (p1 == 0x00) {
            if (m_pin) return kNotAllowed;
            if (data.size() < 2 || data[0] != kNewPinTag || data.size() != 2u + data[1]) return kWrongData;
            m_pin = Bytes(data.begin() + 2, data.end());
            m_tries = kMaxTries;
            return kOk;
        }
        if (p1 != 0x01 || data.empty()) return kWrongData;
        const size_t oldLen = data[0];
        // Guarantees that the tag and the new length byte exist before they are read. An old PIN
        // of 4 and a new one of 6 take 3 + 4 + 6 = 13 bytes.
        if (data.size() < 1 + oldLen + 2 || data[1 + oldLen] != kNewPinTag) return kWrongData;
        const size_t newLen = data[2 + oldLen];
        if (data.size() != 3 + oldLen + newLen) return kWrongData;
        // Runs after all the length checks, so a malformed change costs no try.
        const Bytes verdict = present(Bytes(data.begin() + 1, data.begin() + 1 + static_cast<long>(oldLen)));
        if (verdict != kOk) return verdict;
        m_pin = Bytes(data.begin() + 3 + static_cast<long>(oldLen), data.end());
        return kOk;
    }
    case 0x8C:
        return withOk(m_pin ? kStateSet : kStateBlank);
    case 0x8E:
        m_verified = false;
        return kOk;
    default:
        return kWrongIns;
    }
}

}  // namespace simtfcard
