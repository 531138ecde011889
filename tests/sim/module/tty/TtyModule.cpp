/*
 * One thread per module polls the pseudo-terminal master, passes what it reads to the adapter and
 * gives finished answers to the answer writer. The thread starts in the constructor and is joined
 * in the destructor. Only the stored line settings are shared under the mutex.
 */
#include "sim/module/tty/TtyModule.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace modulesim {

namespace {

// How long one wait for host bytes lasts before the stop flag is read again.
constexpr int kPollMs = 20;
// The master reports hang-up (EIO) while no host holds the port.
constexpr auto kNoHostPause = std::chrono::milliseconds(2);

}  // namespace

// The thread is the last member declared, so everything run() uses is already built when it
// starts.
TtyModule::TtyModule(const simtty::TtyPort& port, ModuleEngine& engine)
    : m_port(port), m_adapter(engine), m_answers(port), m_thread([this] { run(); })
{
}

TtyModule::TtyModule(const simtty::TtyPort& port, SerialLineAdapter::FrameHandler handler)
    : m_port(port), m_adapter(std::move(handler)), m_answers(port), m_thread([this] { run(); })
{
}

TtyModule::~TtyModule()
{
    // An answer can wait for room on a line that nobody reads any more.
    m_answers.stop();
    m_stop = true;
    m_thread.join();
}

std::optional<termios> TtyModule::lineSettings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void TtyModule::run()
{
    const int master = m_port.master();
    while (!m_stop) {
        pollfd entry{master, POLLIN, 0};
        const int ready = poll(&entry, 1, kPollMs);
        if (ready <= 0) continue;
        // A hang-up makes poll return at once, so without the pause this loop would spin.
        if ((entry.revents & POLLIN) == 0) {
            std::this_thread::sleep_for(kNoHostPause);
            continue;
        }
        uint8_t buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(kNoHostPause);
            continue;
        }
        const size_t before = m_adapter.framesHandled();
        const Bytes answer = m_adapter.writeFromHost(buffer, static_cast<size_t>(n));
        // A read may bring only part of a frame, so the count tells whether one was completed. The
        // settings are stored before the answer goes out, so a test that has seen the answer finds
        // them up to date.
        if (m_adapter.framesHandled() != before) {
            termios settings{};
            if (m_port.lineSettings(&settings)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_settings = settings;
            }
        }
        if (!answer.empty()) m_answers.write(answer);
    }
}

unsigned baudOf(const termios& settings)
{
    struct Row {
        speed_t speed;
        unsigned baud;
    };
    static constexpr Row kRows[] = {
        {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    // A speed_t is a code and need not equal the baud number, hence the table.
    const speed_t speed = cfgetospeed(&settings);
    for (const Row& row : kRows) {
        if (row.speed == speed) return row.baud;
    }
    return 0;
}

}  // namespace modulesim
