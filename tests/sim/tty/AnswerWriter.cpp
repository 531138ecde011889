#include "AnswerWriter.h"

#include <chrono>
#include <utility>

namespace simtty {

void AnswerWriter::deliverNext(Delivery delivery) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deliveries.push_back(std::move(delivery));
}

void AnswerWriter::write(const std::vector<uint8_t>& answer) {
    Delivery delivery;
    Stop cut;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return;
        if (!m_deliveries.empty()) {
            delivery = std::move(m_deliveries.front());
            m_deliveries.pop_front();
        }
        m_inFlight = &cut;
    }
    // Written without the lock: a late or paused answer must not hold up
    // the test asking how many went out.
    Sent sent;
    sent.whole = m_port.writeToHost(answer, delivery, &cut, &sent);
    // The line has stood still since the writer last looked at it.
    if (!sent.whole) sent.look(Sent::Clock::now());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight = nullptr;
        m_sent.push_back(sent);
    }
    m_answered.notify_all();
}

size_t AnswerWriter::answersWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent.size();
}

bool AnswerWriter::waitForAnswers(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_sent.size() >= count; });
}

std::vector<Sent> AnswerWriter::sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void AnswerWriter::cutAnswerInFlight() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inFlight != nullptr) m_inFlight->give();
}

void AnswerWriter::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    if (m_inFlight != nullptr) m_inFlight->give();
}

}  // namespace simtty
