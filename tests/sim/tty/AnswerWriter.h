// The answers a device on an emulated serial port writes to the host, each
// shaped the way the test asked (late, after noise, with a pause inside) and
// counted, so that a test can wait until the device has answered and see
// what went out of each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "Stop.h"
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
    // Answers written so far (whole or cut), and a wait until count of them
    // were.
    size_t answersWritten() const;
    bool waitForAnswers(size_t count, int timeoutMs) const;
    // What went out of each answer written so far, in order.
    std::vector<Sent> sent() const;

    // The answer being written stops where it is, as a device reset in the
    // middle of it would; later answers go out as usual.
    void cutAnswerInFlight();
    // No more bytes go out: the answer being written stops where it is, and
    // later ones are not written. For the device's end, before its thread is
    // joined: a writer can wait for room on a line that nobody reads.
    void stop();

private:
    const TtyPort& m_port;
    mutable std::mutex m_mutex;
    std::deque<Delivery> m_deliveries;
    std::vector<Sent> m_sent;
    bool m_stopped = false;
    Stop* m_inFlight = nullptr;  // the stop of the answer being written
    mutable std::condition_variable m_answered;
};

}  // namespace simtty
