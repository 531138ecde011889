/*
 * Answers serial requests as the H634 loader would and keeps the image data for tests to read.
 * requestLength finds where the first request in a byte stream ends; handle then takes one whole
 * request and passes it by its first byte to answerLine or answerFrame, which build a reply of the
 * same kind. The setters arm one-time faults or choose what queries report. handle holds the mutex
 * for the whole answer, so the two answer methods must not lock it again.
 */
#include "H634Loader.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "sim/module/ModuleFrame.h"

namespace h634sim {

namespace {

using modulesim::ModuleFrame;

constexpr uint8_t kLead = 'U';
constexpr uint8_t kEnd = 0x0A;
// The length follows four sync bytes, the 00 and the flag: 4 + 1 + 1 = 6.
constexpr size_t kLengthAt = 6;
const std::string kSpeedText = "0060115200";
constexpr uint8_t kQueryFramesWritten = 0x01;
constexpr uint8_t kQueryStateWord = 0x04;
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBadCommand = 0x01;

Bytes line(const Bytes& data, uint16_t sw) {
    Bytes body = data;
    modulesim::appendU16(body, sw);
    const std::string hex = modulesim::toHex(body);
    Bytes out{kLead};
    // The cast is needed because std::toupper is undefined for negative char values.
    for (char c : hex) out.push_back(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    out.push_back(kEnd);
    return out;
}

}  // namespace

size_t H634Loader::requestLength(const Bytes& pending) {
    if (pending.empty()) return 0;
    if (pending[0] == kLead) {
        const auto end = std::find(pending.begin(), pending.end(), kEnd);
        return end == pending.end() ? 0 : static_cast<size_t>(end - pending.begin()) + 1;
    }
    if (pending[0] == ModuleFrame::kSync[0]) {
        // The length field can be read only once the fixed head has arrived.
        if (pending.size() < ModuleFrame::kHeadBytes) return 0;
        const size_t length = ModuleFrame::kOverheadBytes + modulesim::readU16(pending.data() + kLengthAt);
        return pending.size() >= length ? length : 0;
    }
    // Lets the caller step over a stray byte, to which handle gives no answer.
    return 1;
}

std::optional<Bytes> H634Loader::handle(const Bytes& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken before anything else, so a silenced request is not recorded and leaves an armed status
    // word or byte for the next one.
    if (std::exchange(m_silentNext, false)) return std::nullopt;
    if (request.empty()) return std::nullopt;
    if (request[0] == kLead) return answerLine(request);
    if (request[0] == ModuleFrame::kSync[0]) return answerFrame(request);
    return std::nullopt;
}

Bytes H634Loader::answerLine(const Bytes& request) {
    // Drops the lead and the line feed; the request must hold both, as one measured by
    // requestLength does.
    const std::string text(request.begin() + 1, request.end() - 1);
    const uint16_t sw = std::exchange(m_swNext, std::nullopt).value_or(kSwOk);
    if (text == kSpeedText) {
        if (sw == kSwOk) m_speedSwitched = true;
    } else {
        // Recorded whatever the status word, so a line answered with an error is listed too.
        m_lines.push_back(text);
    }
    return line({}, sw);
}

Bytes H634Loader::answerFrame(const Bytes& request) {
    const ModuleFrame::Decoded frame = ModuleFrame::parse(request);
    // Taken before the frame is judged, so even a faulty frame uses it up. It replaces only the
    // reply: a query still counts and an accepted image frame is still recorded.
    const std::optional<uint8_t> statusNext = std::exchange(m_statusNext, std::nullopt);
    Bytes reply{kStatusBadCommand};
    if (frame.fault == ModuleFrame::Fault::None && !frame.payload.empty()) {
        const Bytes& p = frame.payload;
        // A frame with command EE but another length or second byte is handled as an image frame.
        if (p[0] == kCmdQuery && p.size() == 8 && p[1] == 0xE0) {
            ++m_queries;
            reply = {kStatusOk};
            if (p[2] == kQueryFramesWritten) {
                // This count comes from setFramesWritten alone and does not follow the frames
                // received.
                modulesim::appendU16(reply, m_framesWritten);
                modulesim::appendU16(reply, 0);
            } else if (p[2] == kQueryStateWord) {
                // Low byte first: 0x0034A634 goes out as 34 A6 34 00.
                for (int shift = 0; shift < 32; shift += 8) reply.push_back(static_cast<uint8_t>(m_stateWord >> shift));
            } else {
                reply = {kStatusBadCommand};
            }
        } else if (const std::optional<uint8_t> refusal = std::exchange(m_refuseNext, std::nullopt)) {
            // Queries never reach this branch, so they leave the refusal armed. The refused frame
            // is not recorded.
            reply = {*refusal};
        } else {
            m_frames.push_back(p);
            reply = {kStatusOk};
        }
    }
    if (statusNext) reply = {*statusNext};
    return ModuleFrame::build(reply, false);
}

void H634Loader::setFramesWritten(uint16_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_framesWritten = count;
}

void H634Loader::setStateWord(uint32_t word) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stateWord = word;
}

void H634Loader::swNext(uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_swNext = sw;
}

void H634Loader::statusNext(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusNext = status;
}

void H634Loader::refuseNextImageFrame(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseNext = status;
}

void H634Loader::silentNext() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silentNext = true;
}

std::vector<std::string> H634Loader::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<Bytes> H634Loader::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

bool H634Loader::speedSwitched() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speedSwitched;
}

size_t H634Loader::queries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queries;
}

}  // namespace h634sim
