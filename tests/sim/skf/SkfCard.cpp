/*
 * Turns the raw bytes of one command into a reply. A command is logged, then answered from the
 * queue of scripted answers if one waits, else parsed and offered to the applets in turn until one
 * answers. The shared card state, the log and the queue are guarded by one mutex, held for the
 * whole command.
 */
#include "sim/skf/SkfCard.h"

#include "sim/skf/SkfDeviceApplet.h"
#include "sim/skf/SkfPinApplet.h"
#include "sim/skf/SkfRsaApplet.h"
#include "sim/skf/SkfSymmetricApplet.h"
#include "sim/skf/SkfEccApplet.h"
#include "sim/skf/SkfAppsApplet.h"
#include "sim/skf/SkfContainersApplet.h"
#include "sim/skf/SkfFilesApplet.h"
#include "sim/skf/SkfFingerApplet.h"

namespace skfsim {

SkfCard::SkfCard() {
    // Each area's applet joins here.
    m_applets.push_back(std::make_unique<SkfDeviceApplet>());
    // The order matters, because dispatch stops at the first applet that answers. RSA has to stay
    // ahead of ECC, which counts on it for session key imports into containers with an RSA
    // exchange pair.
    m_applets.push_back(std::make_unique<SkfPinApplet>());
    m_applets.push_back(std::make_unique<SkfSymmetricApplet>());
    m_applets.push_back(std::make_unique<SkfRsaApplet>());
    m_applets.push_back(std::make_unique<SkfEccApplet>());
    m_applets.push_back(std::make_unique<SkfAppsApplet>());
    m_applets.push_back(std::make_unique<SkfFilesApplet>());
    m_applets.push_back(std::make_unique<SkfContainersApplet>());
    m_applets.push_back(std::make_unique<SkfFingerApplet>());
}

SkfCard::~SkfCard() = default;

std::optional<Apdu> SkfCard::parse(const Bytes& b) {
    if (b.size() < 4) return std::nullopt;
    Apdu a;
    a.cla = b[0];
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    const size_t rest = b.size() - 4;
    if (rest == 0) return a;
    if (rest == 1) {  // short case 2
        // A single byte cannot express 256, so 0 stands for it.
        a.le = b[4] == 0 ? 256 : b[4];
        return a;
    }
    // A zero here marks the extended form, as a short Lc of 0 is refused further down. For 80 50
    // 00 00 00 04 00, rest is 3 and Le is 1024.
    if (b[4] == 0 && rest >= 3) {  // extended
        a.extended = true;
        const size_t first = static_cast<size_t>(b[5]) << 8 | b[6];
        if (rest == 3) {  // case 2: Le only
            a.le = first == 0 ? 65536 : first;
            return a;
        }
        if (first == 0 || rest < 3 + first) return std::nullopt;
        a.data.assign(b.begin() + 7, b.begin() + 7 + static_cast<std::ptrdiff_t>(first));
        const size_t after = rest - 3 - first;
        if (after == 0) return a;
        // The trailing Le has two bytes here and no marker of its own.
        if (after != 2) return std::nullopt;
        const size_t le = static_cast<size_t>(b[7 + first]) << 8 | b[8 + first];
        a.le = le == 0 ? 65536 : le;
        return a;
    }
    const size_t lc = b[4];  // short case 3 or 4
    // Lc 3 with three data bytes and a final 00 gives rest 5 and after 1, so Le becomes 256.
    if (lc == 0 || rest < 1 + lc) return std::nullopt;
    a.data.assign(b.begin() + 5, b.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    const size_t after = rest - 1 - lc;
    if (after == 0) return a;
    if (after != 1) return std::nullopt;
    a.le = b[5 + lc] == 0 ? 256 : b[5 + lc];
    return a;
}

Bytes SkfCard::handle(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logged before parsing, so malformed and scripted commands show up in received() too.
    m_received.push_back(bytes);
    Answer answer;
    if (!m_scripted.empty()) {
        // A scripted answer bypasses the applets, so the card state stays as it was.
        answer = std::move(m_scripted.front());
        m_scripted.pop_front();
    } else if (std::optional<Apdu> apdu = parse(bytes)) {
        answer = dispatch(*apdu);
    } else {
        answer = Answer::status(kSwWrongLength);
    }
    Bytes out = std::move(answer.data);
    out.push_back(static_cast<uint8_t>(answer.sw >> 8));
    out.push_back(static_cast<uint8_t>(answer.sw));
    return out;
}

Answer SkfCard::dispatch(const Apdu& apdu) {
    if (apdu.cla != 0x80 && apdu.cla != 0x84) return Answer::status(kSwBadClass);
    for (const std::unique_ptr<SkfApplet>& applet : m_applets) {
        if (std::optional<Answer> answer = applet->handle(*this, m_state, apdu)) return *answer;
    }
    return Answer::status(kSwBadInstruction);
}

// Takes no lock itself: answerNext does, and the mutex is not recursive.
void SkfCard::failNext(uint16_t sw) { answerNext(Answer::status(sw)); }

void SkfCard::answerNext(Answer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripted.push_back(std::move(answer));
}

std::vector<Bytes> SkfCard::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void SkfCard::clearReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

}  // namespace skfsim
