#include "TtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace simtty {

namespace {

using Clock = std::chrono::steady_clock;

// The master reports hang-up (EIO) while no host holds the port; look again
// after this pause.
constexpr auto kNoHostPause = std::chrono::milliseconds(2);
// A host that never reads makes a reply fail after this long.
constexpr auto kWriteLimit = std::chrono::seconds(5);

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

TtyPort::TtyPort(std::string devNode, int master) : m_devNode(std::move(devNode)), m_master(master) {}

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

bool TtyPort::writeToHost(const std::vector<uint8_t>& bytes) const {
    const auto deadline = Clock::now() + kWriteLimit;
    size_t written = 0;
    while (written < bytes.size()) {
        if (Clock::now() > deadline) return false;
        const ssize_t n = write(m_master, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        } else {
            std::this_thread::sleep_for(kNoHostPause);
        }
    }
    return true;
}

bool TtyPort::writeToHost(const std::vector<uint8_t>& bytes, const Delivery& delivery) const {
    // Each byte alone, gapMs after the one before.
    const auto trickle = [this](const std::vector<uint8_t>& trickled, int gapMs) {
        for (size_t i = 0; i < trickled.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            if (!writeToHost({trickled[i]})) return false;
        }
        return true;
    };
    if (delivery.lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delivery.lateMs));
    if (delivery.noiseGapMs > 0) {
        if (!trickle(delivery.noise, delivery.noiseGapMs)) return false;
    } else if (!delivery.noise.empty() && !writeToHost(delivery.noise)) {
        return false;
    }
    if (delivery.byteGapMs > 0) return trickle(bytes, delivery.byteGapMs);
    if (delivery.pauseMs <= 0 || delivery.pauseAfter == 0 || delivery.pauseAfter >= bytes.size()) {
        return writeToHost(bytes);
    }
    const auto cut = bytes.begin() + static_cast<long>(delivery.pauseAfter);
    if (!writeToHost(std::vector<uint8_t>(bytes.begin(), cut))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(delivery.pauseMs));
    return writeToHost(std::vector<uint8_t>(cut, bytes.end()));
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
