/*
 * Plays the key's side of the SAFE/EFAS exchange. The bridge passes each frame to handle, which
 * records the request, works out a body for APDU frames and returns the list of messages to send,
 * shaped by the faults set. The mutex guards settings, records and the last tag and answer; handle
 * copies the faults at the start, so a change made meanwhile counts from the next frame.
 */
#include "safekey/SafeKey.h"

#include <chrono>
#include <thread>
#include <utility>

namespace simsafekey {

namespace {

constexpr uint16_t kClassApdu = 0x0470;
constexpr uint16_t kStatusBusy = 4;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The APDU answer of the key: data then SW1 SW2.
Bytes apduAnswer(const Bytes& apdu, const std::map<uint8_t, Bytes>& usage) {
    // 80 EB 00 00 00 00 01 selector
    if (apdu.size() == 8 && apdu[0] == 0x80 && apdu[1] == 0xEB && apdu[4] == 0 && be16(&apdu[5]) == 1) {
        const auto found = usage.find(apdu[7]);
        if (found == usage.end()) return {0x6A, 0x88};
        Bytes out = found->second;
        out.push_back(0x90);
        out.push_back(0x00);
        return out;
    }
    return {0x6D, 0x00};
}

}  // namespace

// m_bridge is declared last: the members handle uses exist before it and outlive it.
SafeKey::SafeKey()
    : m_bridge(std::make_unique<simbridge::MessageBridge>([this](const Bytes& frame) { return handle(frame); })) {}

void SafeKey::setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

void SafeKey::setUsage(uint8_t selector, const Bytes& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usage[selector] = record;
}

void SafeKey::setApduHandler(ApduHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_apduHandler = std::move(handler);
}

std::vector<Request> SafeKey::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Skipping bytes 10 and 11 gives the same result whether the field is still zero or filled in. An
// answer with tag 1, status 0 and no body sums to 0x0120, so its checksum is 0xFEDF.
uint16_t SafeKey::checksum(const Bytes& headAndBody) {
    uint32_t sum = 0;
    for (size_t i = 0; i < headAndBody.size(); ++i) {
        if (i != 10 && i != 11) sum += headAndBody[i];
    }
    return static_cast<uint16_t>(~sum);
}

Bytes SafeKey::answerFrame(uint16_t tag, uint16_t status, const Bytes& body, bool badChecksum) {
    Bytes out = {'E', 'F', 'A', 'S'};
    put16(out, tag);
    put16(out, status);
    put16(out, static_cast<uint16_t>(body.size()));
    // Holds the place of the checksum, which is written once the body is in.
    put16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    const uint16_t sum = static_cast<uint16_t>(checksum(out) + (badChecksum ? 1 : 0));
    out[10] = static_cast<uint8_t>(sum >> 8);
    out[11] = static_cast<uint8_t>(sum);
    return out;
}

std::vector<Bytes> SafeKey::handle(const Bytes& frame) {
    Faults faults;
    Request request{0, 0, {}, frame.size(), false};
    Bytes body;
    uint16_t earlierTag = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        faults = m_faults;
        if (frame.size() < 12 || frame[0] != 'S' || frame[1] != 'A' || frame[2] != 'F' || frame[3] != 'E') {
            m_requests.push_back(request);
            return {};
        }
        request.tag = be16(&frame[4]);
        // Low byte first, unlike the other fields: 70 04 reads as 0x0470.
        request.classWord = static_cast<uint16_t>(frame[6] | frame[7] << 8);
        const size_t n = be16(&frame[8]);
        // If the stated length runs past the frame, the request keeps an empty body and checksumOk
        // false, but is still answered. Padding stays out of the checksum.
        if (12 + n <= frame.size()) {
            request.body.assign(frame.begin() + 12, frame.begin() + 12 + static_cast<long>(n));
            const Bytes headAndBody(frame.begin(), frame.begin() + 12 + static_cast<long>(n));
            request.checksumOk = checksum(headAndBody) == be16(&frame[10]);
        }
        m_requests.push_back(request);
        // Yields the tag of the frame before, 0 on the first one.
        earlierTag = std::exchange(m_lastTag, request.tag);
        if (request.classWord == kClassApdu) {
            // The handler runs with m_mutex held, so it must not call methods of this object that
            // lock it.
            body = m_apduHandler ? m_apduHandler(request.body) : apduAnswer(request.body, m_usage);
        }
    }
    // Sleeps without the lock, so that tests can read requests or set faults meanwhile.
    if (faults.answerDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.answerDelayMs));
    std::vector<Bytes> answers;
    if (faults.earlierAnswerFirst) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must come before m_lastAnswer is replaced below; it is empty until a real answer was
        // made.
        if (!m_lastAnswer.empty()) answers.push_back(m_lastAnswer);
    }
    // The first byte runs from A0 to AF, so none of these can pass for an EFAS frame.
    for (int i = 0; i < faults.otherMessages; ++i) answers.push_back(Bytes(16, static_cast<uint8_t>(0xA0 + i % 16)));
    for (int i = 0; i < faults.busyAnswers; ++i) answers.push_back(answerFrame(request.tag, kStatusBusy, {}));
    if (faults.answer) {
        uint16_t tag = static_cast<uint16_t>(request.tag + (faults.wrongTag ? 1 : 0));
        // Wins over wrongTag when both are set.
        if (faults.earlierTag) tag = earlierTag;
        answers.push_back(answerFrame(tag, static_cast<uint16_t>(faults.status), body, faults.badChecksum));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastAnswer = answers.back();
    }
    return answers;
}

}  // namespace simsafekey
