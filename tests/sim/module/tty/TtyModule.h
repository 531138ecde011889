// The simulated module (or another device of module frames) on an emulated
// serial line: a thread reads what the host writes on the pseudo-terminal
// master of a port of the emulated-tty kit (../../tty), hands it to the
// serial-line adapter and writes the answers back, at once or the way the
// test asked (late, after noise, with a pause inside). The line settings the
// host chose are read back from the master each time a frame has come in.
#pragma once

#include <termios.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "sim/module/ModuleEngine.h"
#include "sim/module/SerialLineAdapter.h"
#include "sim/tty/AnswerWriter.h"
#include "sim/tty/TtyPort.h"

namespace modulesim {

class TtyModule {
public:
    TtyModule(const simtty::TtyPort& port, ModuleEngine& engine);
    // Any device that answers module frames on the line.
    TtyModule(const simtty::TtyPort& port, SerialLineAdapter::FrameHandler handler);
    ~TtyModule();
    TtyModule(const TtyModule&) = delete;
    TtyModule& operator=(const TtyModule&) = delete;

    SerialLineAdapter& adapter() { return m_adapter; }
    // The next answer goes out this way: late, after noise, or with a pause
    // inside (one call for each answer to shape).
    void deliverNext(simtty::Delivery delivery) { m_answers.deliverNext(std::move(delivery)); }
    // Answers written so far, and a wait until count of them were.
    size_t answersWritten() const { return m_answers.answersWritten(); }
    bool waitForAnswers(size_t count, int timeoutMs) const { return m_answers.waitForAnswers(count, timeoutMs); }
    // The library's name of the port: its device node.
    const std::string& devNode() const { return m_port.devNode(); }
    // The settings the host had set when its last frame came in; nothing
    // before the first frame.
    std::optional<termios> lineSettings() const;

private:
    void run();

    const simtty::TtyPort& m_port;
    SerialLineAdapter m_adapter;
    mutable std::mutex m_mutex;
    std::optional<termios> m_settings;
    simtty::AnswerWriter m_answers;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The speed a termios record carries, in baud (0 for one this table lacks).
unsigned baudOf(const termios& settings);

}  // namespace modulesim
