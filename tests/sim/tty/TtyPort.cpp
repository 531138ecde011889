#include "TtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "Stop.h"

namespace simtty {

namespace {

using Clock = std::chrono::steady_clock;

// The master reports hang-up (EIO) while no host holds the port; look again
// after this pause.
constexpr auto kNoHostPause = std::chrono::milliseconds(2);
// A write waits for room this long at a time before it looks at the line
// and its stop signal again.
constexpr auto kRoomWaitSlice = std::chrono::milliseconds(10);

// Waits ms unless stop comes first; false when it did.
bool pauseFor(int ms, const Stop* stop) {
    const std::chrono::milliseconds time(ms);
    if (stop != nullptr) return !stop->waitFor(time);
    std::this_thread::sleep_for(time);
    return true;
}

// Reads what is there within the deadline into out (up to want bytes).
// Returns false when the deadline passed with nothing read.
bool readSome(int master, std::vector<uint8_t>* out, size_t want, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{master, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR) return false;
            continue;
        }
        if ((entry.revents & POLLIN) == 0) {
            std::this_thread::sleep_for(kNoHostPause);
            continue;
        }
        uint8_t buffer[4096];
        const size_t ask = want < sizeof(buffer) ? want : sizeof(buffer);
        const ssize_t n = read(master, buffer, ask);
        if (n > 0) {
            out->insert(out->end(), buffer, buffer + n);
            return true;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return false;
        std::this_thread::sleep_for(kNoHostPause);
    }
}

}  // namespace

TtyPort::TtyPort(std::string devNode, int master) : m_devNode(std::move(devNode)), m_master(master) {
    // A blocking write waits in the kernel for a host that may never read,
    // and nothing can end that wait.
    const int flags = fcntl(m_master, F_GETFL);
    if (flags >= 0) fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
}

TtyPort::~TtyPort() { resumeHostOutput(); }

std::vector<uint8_t> TtyPort::readFromHost(size_t count, int timeoutMs) const {
    std::vector<uint8_t> bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        if (!readSome(m_master, &bytes, count - bytes.size(), deadline)) break;
    }
    return bytes;
}

std::vector<uint8_t> TtyPort::drainFromHost(int quietMs) const {
    std::vector<uint8_t> bytes;
    for (;;) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(quietMs);
        if (!readSome(m_master, &bytes, SIZE_MAX, deadline)) return bytes;
    }
}

bool TtyPort::writeToHost(const std::vector<uint8_t>& bytes, const Stop* stop, Sent* sent) const {
    auto deadline = Clock::now() + kWriteLimit;
    size_t written = 0;
    while (written < bytes.size()) {
        if (stop != nullptr && stop->given()) return false;
        const auto now = Clock::now();
        if (sent != nullptr) sent->look(now);
        const ssize_t n = write(m_master, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            if (sent != nullptr) sent->bytes += static_cast<size_t>(n);
            deadline = now + kWriteLimit;
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
        // No room until the host reads.
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(left, kRoomWaitSlice));
        pollfd entry{m_master, POLLOUT, 0};
        poll(&entry, 1, static_cast<int>(wait.count()));
    }
    return true;
}

bool TtyPort::writeToHost(const std::vector<uint8_t>& bytes, const Delivery& delivery, const Stop* stop,
                          Sent* sent) const {
    // Each byte alone, gapMs after the one before.
    const auto trickle = [&](const std::vector<uint8_t>& trickled, int gapMs) {
        for (size_t i = 0; i < trickled.size(); ++i) {
            if (i > 0 && !pauseFor(gapMs, stop)) return false;
            if (!writeToHost({trickled[i]}, stop, sent)) return false;
        }
        return true;
    };
    if (delivery.lateMs > 0 && !pauseFor(delivery.lateMs, stop)) return false;
    if (delivery.noiseGapMs > 0) {
        if (!trickle(delivery.noise, delivery.noiseGapMs)) return false;
    } else if (!delivery.noise.empty() && !writeToHost(delivery.noise, stop, sent)) {
        return false;
    }
    if (delivery.byteGapMs > 0) return trickle(bytes, delivery.byteGapMs);
    if (delivery.pauseMs <= 0 || delivery.pauseAfter == 0 || delivery.pauseAfter >= bytes.size()) {
        return writeToHost(bytes, stop, sent);
    }
    const auto cut = bytes.begin() + static_cast<long>(delivery.pauseAfter);
    if (!writeToHost(std::vector<uint8_t>(bytes.begin(), cut), stop, sent)) return false;
    if (!pauseFor(delivery.pauseMs, stop)) return false;
    return writeToHost(std::vector<uint8_t>(cut, bytes.end()), stop, sent);
}

bool TtyPort::lineSettings(termios* out) const { return tcgetattr(m_master, out) == 0; }

bool TtyPort::holdHostOutput() {
    if (m_holder < 0) {
        // Kept open while held: the stop is the tty's, not this descriptor's,
        // but a last close of the node would end it.
        m_holder = open(m_devNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_holder < 0) return false;
    }
    return tcflow(m_holder, TCOOFF) == 0;
}

bool TtyPort::resumeHostOutput() {
    if (m_holder < 0) return true;
    const bool resumed = tcflow(m_holder, TCOON) == 0;
    close(m_holder);
    m_holder = -1;
    return resumed;
}

}  // namespace simtty
