/*
 * The device's thread gathers host bytes in a buffer of its own, finishes one request before
 * cutting the next, and logs each before its handler runs. The log and settings are shared with
 * callers under m_mutex.
 */
#include "LineDevice.h"

#include <chrono>
#include <utility>

namespace simtty {

namespace {

// Bytes that come within this pause belong to one read.
constexpr int kReadQuietMs = 5;

}  // namespace

// run() starts here, so m_thread must stay the last member declared: all that run() uses is then
// built.
LineDevice::LineDevice(const TtyPort& port, Cutter cutter, Handler handler)
    : m_port(port),
      m_cutter(std::move(cutter)),
      m_handler(std::move(handler)),
      m_answers(port),
      m_thread([this] { run(); }) {}

LineDevice::~LineDevice() {
    // Both signals come before the join, since the thread may be inside a write or the time per
    // answer.
    m_answers.stop();
    m_stop.give();
    m_thread.join();
}

std::vector<Bytes> LineDevice::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void LineDevice::clearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

std::optional<termios> LineDevice::lineSettings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void LineDevice::run() {
    Bytes pending;
    while (!m_stop.given()) {
        const Bytes chunk = m_port.drainFromHost(kReadQuietMs);
        pending.insert(pending.end(), chunk.begin(), chunk.end());
        // With 4-byte requests, 10 pending bytes give two requests and 2 stay for the next read.
        for (size_t n = pending.empty() ? 0 : m_cutter(pending); n > 0 && n <= pending.size();
             n = pending.empty() ? 0 : m_cutter(pending)) {
            Bytes request(pending.begin(), pending.begin() + static_cast<long>(n));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
            termios settings{};
            const bool haveSettings = m_port.lineSettings(&settings);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
                if (haveSettings) m_settings = settings;
            }
            // Called without m_mutex, so a handler may call requests().
            const std::optional<Bytes> answer = m_handler(request);
            if (m_timePerAnswerMs > 0 && m_stop.waitFor(std::chrono::milliseconds(m_timePerAnswerMs))) return;
            if (answer && !answer->empty()) m_answers.write(*answer);
        }
    }
}

}  // namespace simtty
