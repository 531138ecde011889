/*
 * Turns bytes sent and a total into a whole percent and hands it to an optional callback.
 */
#include "APIs/DevAPI/LoaderProgress.h"

namespace {
constexpr unsigned long kPercentDone = 100;
}

unsigned long LoaderProgress::percent(uint64_t done, uint64_t total) {
    if (total == 0 || done >= total) return kPercentDone;
    // Multiplying as double keeps done * 100 from wrapping in 64 bits; 1 of 3 gives 33.33, cut to
    // 33.
    const double share = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    const unsigned long whole = static_cast<unsigned long>(share);
    return whole > kPercentDone ? kPercentDone : whole;
}

void LoaderProgress::beforeBlock(uint64_t done, uint64_t total) const {
    if (m_callback != nullptr) m_callback(m_userData, percent(done, total));
}

void LoaderProgress::finished() const {
    if (m_callback != nullptr) m_callback(m_userData, kPercentDone);
}
