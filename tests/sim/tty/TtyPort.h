// The device side of one emulated serial port: the pseudo-terminal master.
// Test code plays the device through it: reads what the host wrote, writes
// replies (or stays silent, or replies late) and reads back the line
// settings the host set.
//
// What the pseudo-terminal cannot show: it keeps eight data bits and clears
// the parity-enable flag whatever the host asks for, so character size and
// PARENB read back as CS8 and off; speed, CSTOPB, PARODD, CRTSCTS, the input
// flags and the control characters read back as set.
#pragma once

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace simtty {

class Stop;

// The longest a write waits for room on the line while the host reads
// nothing: a host that never reads makes it fail after this long.
constexpr std::chrono::seconds kWriteLimit{5};

// What went out of one answer: how many bytes the line took, whether that
// was all of them, and the longest the writer went without looking at the
// line once the answer's first byte was on it (between two writes or tries
// to write, or from the last of them to the end of an answer left unsent): a
// pause of the answer's own, or a wait for a processor on a crowded machine.
// A writer that looks finds room as soon as the host has read some, and
// fills it; so inside the answer the line stood empty no longer than that
// gap, but for the kernel's own delivery.
struct Sent {
    using Clock = std::chrono::steady_clock;

    // A stretch in which the device's looks found the host's queue empty:
    // from the last look that found bytes waiting to the first that found
    // them again (or the writer's end). The queue stood empty no longer.
    struct Dry {
        Clock::time_point from;
        Clock::time_point to;
    };
    // A piece of a topped-up answer: when it went out (just before), and
    // how many bytes of the answer had gone out with it.
    struct Piece {
        Clock::time_point when;
        size_t sent = 0;
    };

    size_t bytes = 0;
    bool whole = false;
    Clock::duration longestGap{};
    // A topped-up answer: whether the device could look at the host's
    // queue, the stretches it found empty and its pieces.
    bool queueSeen = false;
    std::vector<Dry> dry;
    std::vector<Piece> pieces;

    // The longest the host's queue can have stood empty once byte (counted
    // from 1) had gone out.
    Clock::duration longestDryFrom(size_t byte) const {
        const auto carried = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.sent >= byte; });
        Clock::duration longest{};
        if (carried == pieces.end()) return longest;
        for (const Dry& stretch : dry) longest = std::max(longest, stretch.to - std::max(stretch.from, carried->when));
        return longest;
    }

    // The writer looks at the line (writes, or tries to) at when.
    void look(Clock::time_point when) {
        if (bytes > 0) longestGap = std::max(longestGap, when - m_lastLook);
        m_lastLook = when;
    }

private:
    Clock::time_point m_lastLook{};
};

// How one answer goes out on the line, for the faults of a real line: an
// answer that comes after the host gave up, noise before it, a device that
// pauses inside it.
struct Delivery {
    int lateMs = 0;             // waits this long before the first byte
    std::vector<uint8_t> noise; // bytes that go out before the answer
    int noiseGapMs = 0;         // with noise: each noise byte alone, this long after the one before
    size_t pauseAfter = 0;      // with pauseMs: the answer stops after this many bytes
    int pauseMs = 0;            // ... for this long
    int byteGapMs = 0;          // the answer's bytes each alone, this long after the one before
    size_t topUpPiece = 0;      // the answer this many bytes at a time, as flow control would pace it: a
                                // piece once fewer than two wait in the host's queue and the one before
                                // reached it; the empty stretches the device saw go in Sent
};

// Slow ways for an answer to come, each past a caller's time-out of 300 ms
// in all while each part comes within it: the noise a byte at a time, 100 ms
// apart (a third of the limit, room for a crowded machine), before the answer; the answer's first head bytes after 200 ms and
// the rest 200 ms later; or the answer a byte at a time.
inline Delivery Trickled(std::vector<uint8_t> noise) {
    Delivery delivery;
    delivery.noise = std::move(noise);
    delivery.noiseGapMs = 100;
    return delivery;
}
inline Delivery OverTwoPauses(size_t head) {
    Delivery delivery;
    delivery.lateMs = 200;
    delivery.pauseAfter = head;
    delivery.pauseMs = 200;
    return delivery;
}
inline Delivery ByteByByte(int gapMs) {
    Delivery delivery;
    delivery.byteGapMs = gapMs;
    return delivery;
}
// A long answer that never overruns the host's queue, which a line's flow
// control keeps from running over: a host that reads it a byte at a time
// then takes each byte from its own queue instead of making the kernel move
// one more across for every byte it reads.
inline Delivery ToppedUp(size_t piece) {
    Delivery delivery;
    delivery.topUpPiece = piece;
    return delivery;
}
// The answer's first head bytes at once, the rest only after twice a
// caller's time-out of 300 ms: a part that does not come within it.
inline Delivery StalledAfter(size_t head) {
    Delivery delivery;
    delivery.pauseAfter = head;
    delivery.pauseMs = 600;
    return delivery;
}

class TtyPort {
public:
    // master stays owned by the testbed. Its writes are made not to block,
    // so that a writer whose host does not read can give up.
    TtyPort(std::string devNode, int master);
    ~TtyPort();
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;

    const std::string& devNode() const { return m_devNode; }
    int master() const { return m_master; }

    // Reads exactly count bytes the host wrote, waiting at most timeoutMs;
    // returns fewer when the time runs out. While no host holds the port the
    // master reads nothing.
    std::vector<uint8_t> readFromHost(size_t count, int timeoutMs) const;
    // Everything the host writes until it has been quiet for quietMs.
    std::vector<uint8_t> drainFromHost(int quietMs) const;
    // Sends bytes to the host. Bytes written before the host opened the port
    // are dropped by the host's flush at connect. False when the line took
    // them not all: a failure, kWriteLimit without room (a host that does not
    // read), or stop given. sent, when given, notes what went out.
    bool writeToHost(const std::vector<uint8_t>& bytes, const Stop* stop = nullptr, Sent* sent = nullptr) const;
    // Sends an answer the way delivery says; stop also ends its pauses.
    bool writeToHost(const std::vector<uint8_t>& bytes, const Delivery& delivery, const Stop* stop = nullptr,
                     Sent* sent = nullptr) const;
    // The line settings the host set.
    bool lineSettings(termios* out) const;
    // Waits until the count of bytes waiting in the host's queue, as a
    // second opener of the port sees it, is one `wanted` accepts; false
    // when limitMs passed first or the count cannot be read.
    bool waitForHostQueue(const std::function<bool(int waiting)>& wanted, int limitMs) const;

    // The far end goes away, as when a USB serial adapter is pulled out or
    // the master of a pseudo-terminal is closed: the host's port then reads
    // ready for ever with nothing to read, and its writes fail. What the
    // device writes afterwards goes nowhere. False on failure.
    bool hangUp();

    // Holds the host's output as a device's flow control does: the host's
    // writes find no room until resumeHostOutput. The line has no modem
    // lines and its stop character is off, so the port's own node is
    // stopped instead (tcflow). False on failure.
    bool holdHostOutput();
    bool resumeHostOutput();

private:
    // A topped-up answer (Delivery::topUpPiece), with the device's looks at
    // the host's queue.
    bool writeToppedUp(const std::vector<uint8_t>& bytes, size_t piece, const Stop* stop, Sent* sent) const;

    std::string m_devNode;
    int m_master;
    // The port's node, open while the host's output is held.
    int m_holder = -1;
};

}  // namespace simtty
