#include "TtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <optional>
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

// How often a topped-up answer's writer looks at the host's queue: often
// enough that the queue seldom runs dry before the next piece, and that an
// empty stretch it finds is bounded closely.
constexpr int kQueueLookPaceMs = 1;
// A piece that no look saw reach the host's queue counts as there after this
// long: the host may have taken it all between two looks.
constexpr auto kPieceArrival = std::chrono::milliseconds(20);

// A topped-up answer keeps this many pieces waiting in the host's queue, so
// that a device held up for a moment seldom lets it run dry.
constexpr size_t kPiecesAhead = 2;

// The port's node opened a second time, as the host side, for its queue
// count.
int openHostSide(const std::string& devNode) { return open(devNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

// How many bytes wait in the host's queue of fd; false where it cannot be
// read. Past the preload, whose stand-in for the port's requests knows no
// queue count.
bool hostQueued(int fd, int* waiting) { return syscall(SYS_ioctl, fd, FIONREAD, waiting) == 0; }

// A topped-up answer's looks at the host's queue: how many bytes wait in it,
// and each stretch the looks found it empty, noted in a Sent.
class HostQueue {
public:
    HostQueue(const std::string& devNode, Sent* record)
        : m_host(openHostSide(devNode)), m_record(*record) {
        m_record.queueSeen = m_host >= 0;
    }
    // A stretch still open ends with the answer.
    ~HostQueue() {
        if (m_dry) end(Clock::now());
        if (m_host >= 0) close(m_host);
    }
    HostQueue(const HostQueue&) = delete;
    HostQueue& operator=(const HostQueue&) = delete;

    bool seen() const { return m_record.queueSeen; }

    // The bytes waiting at now; nullopt (and the queue unseen) where the
    // count cannot be read.
    std::optional<int> look(Clock::time_point now) {
        int waiting = 0;
        if (!hostQueued(m_host, &waiting)) {
            m_record.queueSeen = false;
            return std::nullopt;
        }
        m_grew = waiting > m_waiting;
        m_shrank = waiting < m_waiting;
        m_waiting = waiting;
        if (waiting > 0) {
            if (m_dry) end(now);
            m_lastWaiting = now;
        } else if (!m_dry) {
            m_dry = Sent::Dry{m_lastWaiting, now};
        }
        return waiting;
    }
    // Only bytes coming in make the count grow; only the host's reads make
    // it shrink.
    bool grew() const { return m_grew; }
    bool shrank() const { return m_shrank; }

private:
    void end(Clock::time_point when) {
        m_dry->to = when;
        m_record.dry.push_back(*m_dry);
        m_dry.reset();
    }

    int m_host;
    Sent& m_record;
    int m_waiting = 0;
    bool m_grew = false;
    bool m_shrank = false;
    Clock::time_point m_lastWaiting{};
    std::optional<Sent::Dry> m_dry;
};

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
    // A process the test starts (a daemon) must not hold the master too: a
    // hang-up the test makes would never reach that process's line.
    const int fdFlags = fcntl(m_master, F_GETFD);
    if (fdFlags >= 0) fcntl(m_master, F_SETFD, fdFlags | FD_CLOEXEC);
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
    if (delivery.topUpPiece > 0) return writeToppedUp(bytes, delivery.topUpPiece, stop, sent);
    if (delivery.pauseMs <= 0 || delivery.pauseAfter == 0 || delivery.pauseAfter >= bytes.size()) {
        return writeToHost(bytes, stop, sent);
    }
    const auto cut = bytes.begin() + static_cast<long>(delivery.pauseAfter);
    if (!writeToHost(std::vector<uint8_t>(bytes.begin(), cut), stop, sent)) return false;
    if (!pauseFor(delivery.pauseMs, stop)) return false;
    return writeToHost(std::vector<uint8_t>(cut, bytes.end()), stop, sent);
}

bool TtyPort::writeToppedUp(const std::vector<uint8_t>& bytes, size_t piece, const Stop* stop, Sent* sent) const {
    Sent own;
    Sent& record = sent != nullptr ? *sent : own;
    HostQueue queue(m_devNode, &record);
    if (!queue.seen()) return writeToHost(bytes, stop, sent);
    size_t written = 0;
    bool reached = true;  // the last piece was seen in the host's queue
    Clock::time_point lastWrite{};
    Clock::time_point lastMove = Clock::now();  // the host took some, or a piece went out
    bool stopped = false;
    for (;;) {
        const auto now = Clock::now();
        const std::optional<int> waiting = queue.look(now);
        // A stop still takes this last look: the queue may have stood empty
        // until then.
        if (!waiting || stopped) return false;
        if (queue.grew()) reached = true;
        if (queue.shrank()) lastMove = now;
        const bool arrived = reached || now - lastWrite >= kPieceArrival;
        if (written == bytes.size()) {
            // Over once the host has taken it all.
            if (*waiting == 0 && arrived) return true;
        } else if (static_cast<size_t>(*waiting) < kPiecesAhead * piece && arrived) {
            const size_t n = std::min(piece, bytes.size() - written);
            const auto from = bytes.begin() + static_cast<long>(written);
            record.pieces.push_back({now, written + n});
            stopped = !writeToHost(std::vector<uint8_t>(from, from + static_cast<long>(n)), stop, &record);
            if (stopped) continue;
            lastWrite = Clock::now();
            written += n;
            reached = false;
            lastMove = lastWrite;
        }
        // A host that stopped reading.
        if (now - lastMove >= kWriteLimit) return false;
        stopped = !pauseFor(kQueueLookPaceMs, stop);
    }
}

bool TtyPort::waitForHostQueue(const std::function<bool(int waiting)>& wanted, int limitMs) const {
    const int host = openHostSide(m_devNode);
    if (host < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    int waiting = 0;
    bool met = false;
    while (hostQueued(host, &waiting) && !(met = wanted(waiting)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kQueueLookPaceMs));
    }
    close(host);
    return met;
}

bool TtyPort::hangUp() {
    resumeHostOutput();
    // The testbed closes the master's number at its end, so the number stays
    // taken, by a descriptor that goes nowhere; taking it closes the master.
    const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere < 0) return false;
    const bool replaced = dup3(nowhere, m_master, O_CLOEXEC) == m_master;
    close(nowhere);
    return replaced;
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
