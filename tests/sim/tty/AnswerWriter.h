// The answers a device on an emulated serial port writes to the host, each
// shaped the way the test asked (late, after noise, with a pause inside) and
// counted, so that a test can wait until the device has answered.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "TtyPort.h"

namespace simtty {

class AnswerWriter {
public:
    explicit AnswerWriter(const TtyPort& port) : m_port(port) {}
    AnswerWriter(const AnswerWriter&) = delete;
    AnswerWriter& operator=(const AnswerWriter&) = delete;

    // The next answer goes out this way (one call for each answer to shape).
    void deliverNext(Delivery delivery);
    // Writes one answer, shaped by the oldest delivery not yet used.
    void write(const std::vector<uint8_t>& answer);
    // Answers written so far, and a wait until count of them were.
    size_t answersWritten() const;
    bool waitForAnswers(size_t count, int timeoutMs) const;

private:
    const TtyPort& m_port;
    mutable std::mutex m_mutex;
    std::deque<Delivery> m_deliveries;
    size_t m_answers = 0;
    mutable std::condition_variable m_answered;
};

}  // namespace simtty
