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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_deliveries.empty()) {
            delivery = std::move(m_deliveries.front());
            m_deliveries.pop_front();
        }
    }
    // Written without the lock: a late or paused answer must not hold up
    // the test asking how many went out.
    m_port.writeToHost(answer, delivery);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_answers;
    }
    m_answered.notify_all();
}

size_t AnswerWriter::answersWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
}

bool AnswerWriter::waitForAnswers(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_answers >= count; });
}

}  // namespace simtty
