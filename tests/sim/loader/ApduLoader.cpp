/*
 * Answers image commands with a bare status word and collects the accepted ones in order. handle()
 * counts each command, lets a queued refusal go first, and only then checks the lengths with
 * wellFormed().
 */
#include "sim/loader/ApduLoader.h"

namespace loadersim {

namespace {

Bytes Sw(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

}  // namespace

bool ApduLoader::wellFormed(const Bytes& apdu) const {
    // An Lc of zero is refused in this form, while the extended form below accepts it.
    if (m_form == Form::ShortCase3) return apdu.size() > 5 && apdu.size() == 5u + apdu[4];
    if (apdu.size() < 7 || apdu[4] != 0x00) return false;
    // Low byte first: 00 01 means 256, so the command must be 263 bytes.
    const size_t lc = static_cast<size_t>(apdu[5] | apdu[6] << 8);
    return apdu.size() == 7 + lc;
}

Bytes ApduLoader::handle(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_commands;
    // Each queued refusal uses up one command, whether or not its lengths are right.
    if (!m_refusals.empty()) {
        const uint16_t sw = m_refusals.front();
        m_refusals.pop_front();
        return Sw(sw);
    }
    if (!wellFormed(apdu)) return Sw(kSwWrongLength);
    m_accepted.push_back(apdu);
    return Sw(kSwOk);
}

void ApduLoader::refuseNext(uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals.push_back(sw);
}

std::vector<Bytes> ApduLoader::accepted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

Bytes ApduLoader::image() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes all;
    for (const Bytes& command : m_accepted) all.insert(all.end(), command.begin(), command.end());
    return all;
}

size_t ApduLoader::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

}  // namespace loadersim
