// Answers a device still owes on a link whose frames carry no tag or
// sequence number (vendor-class module frames, HID report trains, serial
// lines, the message channel). Nothing in such an answer says which command
// it belongs to, so a command that failed leaves the rest of its answer owed
// by the device, and before the next command is written to that device its
// transport drops what the failure left to come:
//   - after a silent time-out (no byte of the answer came within the limit)
//     the whole answer may still come: the wait lasts until it came and the
//     link has been quiet for kQuietGapMs, or until the window
//     (kWindowTimeouts times the limit the failed read waited) has passed
//     since the failure;
//   - after a reply that came but was refused, was cut short or filled its
//     room, or a transport error on a link still there, the device is
//     answering and what it still sends comes soon: what arrives is dropped
//     until the link has been quiet for kRestQuietMs.
// What arrives after the write is that command's answer and is never
// dropped. A device that never failed costs nothing: no read and no wait.
// An exchange's own retries of one command mark nothing between the tries:
// an earlier try's late answer answers the same command.
//
// The record belongs to the device, not to a connection: a new connection
// to the same path within the window waits for the answer too, the way the
// path's named lock outlives a connection. A link where each connection has
// a socket of its own (the message channel) keeps the record with the
// connection instead (connectionKey).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct DeviceIoHandle;

class OwedAnswers {
public:
    // What a failed command leaves the device still to send.
    enum class Owed {
        Rest,   // the device is answering: the rest comes soon
        Whole,  // a silent time-out: the whole answer may still come
    };

    static constexpr uint64_t kWindowTimeouts = 2;
    // A whole answer has ended once the link stays quiet this long after it.
    static constexpr uint64_t kQuietGapMs = 50;
    // A device still answering has ended once the link stays quiet this long.
    static constexpr uint64_t kRestQuietMs = 200;
    // A read that only takes what already waits (a connection's first command).
    static constexpr unsigned int kWaitingReadMs = 10;
    // Bounds of one wait: reads, and time past the window's end (a device
    // that never stops sending).
    static constexpr unsigned kMaxDiscardReads = 256;
    static constexpr uint64_t kMaxTrailMs = 1000;

    // What one discarding read found.
    enum class Read {
        Data,    // something came, and was dropped
        Quiet,   // nothing came within the wait
        Failed,  // the link failed: stop waiting
    };
    // Reads and drops what comes within waitMs (at least 1).
    using DiscardRead = std::function<Read(unsigned int waitMs)>;

    // A command to the device that key names failed; its failed read waited
    // waitedMs. A later account of the same command's failure replaces the
    // earlier one (the exchange knows more than the transport); a failure
    // after a wait that could not finish adds to the answer still owed.
    static void markOwed(const std::string& key, Owed owed, uint64_t waitedMs);
    // The same for the device a connection handle reaches.
    static void markOwed(const DeviceIoHandle* handle, Owed owed, uint64_t waitedMs);

    // A transport that leaves owing to its exchanges (the serial line, where
    // a read that runs out of time may end an answer of open length) notes
    // what a read that ran out of time saw; an exchange that gives up on the
    // answer marks it owed by that note (markAsLastRead).
    static void noteTimedOutRead(const std::string& key, Owed owed, uint64_t waitedMs);
    // Marks the answer owed as the last timed-out read on the handle's
    // device found it; Rest when no read was noted.
    static void markAsLastRead(const DeviceIoHandle* handle);

    // Before a command is written to key's device: drops what a failure left
    // to come, reading through read; returns at once when nothing is owed.
    // A read that fails ends the wait and keeps the record until its window
    // ends.
    static void settle(const std::string& key, const DiscardRead& read);
    // Drops what already waits before a connection's first command (bounded
    // in reads): an earlier connection's late answer is not its reply.
    static void discardWaiting(const DiscardRead& read);
    // Both, before a command is written on a connection: what waits when
    // *firstCommand (which it clears), then what a failure left to come.
    static void beforeCommand(const std::string& key, bool* firstCommand, const DiscardRead& read);

    // A record key of one connection's own, for a link where each connection
    // has its own socket: what one connection owes can reach no other.
    // forgetConnection drops it when the connection ends. bindConnection
    // fails only when memory runs out.
    static std::string connectionKey(const char* path);
    static bool bindConnection(const void* transport, const std::string& key);
    static void forgetConnection(const void* transport);

    // The record key of each connection handle, from connect to disconnect:
    // the transport's own key when it bound one, else the device path.
    static void attach(const DeviceIoHandle* handle, const void* transport, const char* path);
    static void detach(const DeviceIoHandle* handle);
};
