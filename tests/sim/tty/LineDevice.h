// A device on the far side of an emulated serial port, played by a thread:
// it reads what the host writes on the pseudo-terminal master, cuts it into
// requests with the device's own framing (the cutter) and writes back what
// the device's handler answers. Any serial device kind (a lock module, a
// loader, a plain device) plugs its framing and answers in. The line's own
// faults (a late answer, noise before it, a pause inside it) are played on
// request.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "AnswerWriter.h"
#include "Stop.h"
#include "TtyPort.h"

namespace simtty {

using Bytes = std::vector<uint8_t>;

class LineDevice {
public:
    // How many bytes at the start of pending make one request; 0 while more
    // are needed.
    using Cutter = std::function<size_t(const Bytes& pending)>;
    // The answer to one request; nullopt stays silent.
    using Handler = std::function<std::optional<Bytes>(const Bytes& request)>;

    LineDevice(const TtyPort& port, Cutter cutter, Handler handler);
    // Ends whatever the device is doing: an answer waiting for room on a
    // line that nobody reads, a pause inside one, the time it takes.
    ~LineDevice();
    LineDevice(const LineDevice&) = delete;
    LineDevice& operator=(const LineDevice&) = delete;

    // The next answer goes out this way (one call for each answer to shape).
    void deliverNext(Delivery delivery) { m_answers.deliverNext(std::move(delivery)); }
    // Each answer goes out only after this long (one request at a time).
    void takeTimePerAnswer(int ms) { m_timePerAnswerMs = ms; }
    // Answers written so far (whole or cut), and a wait until count of them
    // were.
    size_t answersWritten() const { return m_answers.answersWritten(); }
    bool waitForAnswers(size_t count, int timeoutMs) const { return m_answers.waitForAnswers(count, timeoutMs); }
    // What went out of each answer written so far, in order.
    std::vector<Sent> sent() const { return m_answers.sent(); }
    // The answer being written stops where it is (a device reset in the
    // middle of it); later answers go out as usual.
    void cutAnswerInFlight() { m_answers.cutAnswerInFlight(); }

    // Requests received, in order.
    std::vector<Bytes> requests() const;
    void clearRequests();
    // The line settings the host had set when its last request came in.
    std::optional<termios> lineSettings() const;

private:
    void run();

    const TtyPort& m_port;
    Cutter m_cutter;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_requests;
    std::optional<termios> m_settings;
    AnswerWriter m_answers;
    std::atomic<int> m_timePerAnswerMs{0};
    Stop m_stop;
    std::thread m_thread;
};

}  // namespace simtty
