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
//     until the link has been quiet for the limit the failed read had
//     (within kMinRestQuietMs and kMaxRestQuietMs), for no longer than
//     kWindowTimeouts times that quiet past the failure.
// A wait whose read fails cannot tell whether the answer is still to come:
// nothing is written, the command fails, and the answer stays owed, until
// the record's window and its trail have passed; after that the record ends
// and the command is written, so a read that keeps failing holds commands
// back for one window at most. Nothing has read the link since that failed
// read, so what already waits behind it is dropped first.
// A failed write leaves the rest of an answer owed only when some byte of
// its command reached the device (afterWrite): a device that took nothing
// has nothing to answer.
// What arrives after the write is that command's answer and is never
// dropped. Before every command, on every connection, what already waits
// is dropped (one short read, as long as a waiting answer needs to reach
// the host; longer on a new connection or once the device has owed), so an
// answer nobody asked for, or one later than every wait, costs the one
// command waiting when it comes, and never shifts the commands after it.
// A drop read that met a stall and cleared it reads on: what stood behind
// the stall still waits.
// Where a command starts is the exchange's to say (startCommand): on the
// USB links (beforeWrite) the wait and the drop run before that command's
// first write and nowhere else, so the writes and reads of one command, and
// an exchange's own retries of it, wait for and drop nothing between them
// (an earlier try's late answer answers the same command), and a command
// the device does not answer is a whole command all the same. The serial
// line and the message channel settle before each write: no retry of
// theirs marks anything between its tries. A read without a write of its
// own drops nothing; on the vendor-class pipes, where one transfer carries
// a whole answer, the answer it takes is owed no longer (answerTaken).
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
    // A device still answering has ended once the link stays quiet for the
    // failed read's limit, within these.
    static constexpr uint64_t kMinRestQuietMs = 200;
    static constexpr uint64_t kMaxRestQuietMs = 1000;
    // The read that only takes what already waits lasts as long as the
    // transport says a waiting answer needs to reach the host, and at least
    // this long before a connection's first command (an earlier
    // connection's answer may still be on its way) and before each command
    // once the connection's device has owed an answer.
    static constexpr unsigned int kWaitingReadMs = 10;
    static constexpr unsigned int kOwedWaitingReadMs = 5;
    // Bounds of one wait: reads, and time past the window's end (a device
    // that never stops sending).
    static constexpr unsigned kMaxDiscardReads = 256;
    static constexpr uint64_t kMaxTrailMs = 1000;
    // Drop reads that met a stall in a row before the drop gives up (a
    // device that stalls at every read until it is given a command).
    static constexpr unsigned kMaxStalledDropReads = 3;

    // What one discarding read found.
    enum class Read {
        Data,     // something came, and was dropped
        Quiet,    // nothing came within the wait
        // The endpoint stalled and the stall was cleared: what stood behind
        // it may still wait. A wait for an owed answer fails on it as on
        // any failure.
        Stalled,
        Failed,   // the link failed: stop waiting
    };
    // Reads and drops what comes within waitMs (at least 1).
    using DiscardRead = std::function<Read(unsigned int waitMs)>;

    // What the wait before a command found.
    enum class Settled {
        Nothing,  // nothing was owed
        Dropped,  // what was owed came, or its window passed
        Failed,   // a read failed while an answer was owed: write nothing
        // A read failed past the record's window and trail: the record
        // ended, but nothing has read the link since the failure, so what
        // already waits is still to be dropped.
        GaveUp,
        // The window and its trail (or the reads' bound) ended the wait
        // with no read given its whole wait after the last that brought
        // something: the record ended, and what already waits is still to
        // be dropped.
        Bounded,
    };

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
    // device found it: Rest when no read was noted. With wholeAnswer the
    // exchange knows the whole answer never came (a try of a repeated
    // command), and only the limit is taken from the note (fallbackMs when
    // none was noted).
    static void markAsLastRead(const DeviceIoHandle* handle, bool wholeAnswer = false, uint64_t fallbackMs = 0);

    // Before a command is written to key's device: drops what a failure left
    // to come, reading through read; returns at once when nothing is owed.
    // A read that fails ends the wait, keeps the record, and says so: the
    // command must not be written; past the record's window and trail it
    // ends the record instead (GaveUp).
    static Settled settle(const std::string& key, const DiscardRead& read);
    // Drops what already waits, each read waiting waitMs (bounded in reads,
    // and in time as the reads' waits add up: kMaxTrailMs). A failed read
    // ends it; a read that met a stall reads on, until
    // kMaxStalledDropReads of them in a row.
    static void discardWaiting(const DiscardRead& read, unsigned int waitMs);
    // Before a write on the connection of transport (the handle the
    // transport gave at connect): at the first write of a command the
    // exchange started, what a failure left to come, then what already
    // waits, each read of that waiting readyMs at least (how long an answer
    // already waiting in the device takes to reach the host). Any other
    // write continues its command and waits for nothing. False when a wait
    // could not finish: nothing may be written.
    static bool beforeWrite(const std::string& key, const void* transport, unsigned int readyMs,
                            const DiscardRead& read);
    // The exchange starts a command on the connection handle.
    static void startCommand(const DeviceIoHandle* handle);
    // A read without a write of its own (a read-only call) took an answer
    // from key's device, where one transfer carries a whole answer: what was
    // owed (the answer to a write-only call before it, or one that came
    // after its caller gave up) came, and is waited for no longer.
    static void answerTaken(const std::string& key);
    // After a write on the connection of transport that sent sentBytes,
    // failed or not. A failed write leaves the rest of an answer owed (a
    // read of waitedMs) only when some byte of its command reached the
    // device: this write's, or an earlier write's of the same command.
    static void afterWrite(const std::string& key, const void* transport, uint64_t sentBytes, bool failed,
                           uint64_t waitedMs);

    // A record key of one connection's own, for a link where each connection
    // has its own socket: what one connection owes can reach no other.
    // forgetConnection drops it when the connection ends. bindConnection
    // fails only when memory runs out.
    static std::string connectionKey(const char* path);
    static bool bindConnection(const void* transport, const std::string& key);
    static void forgetConnection(const void* transport);

    // The record key of each connection handle, from connect to disconnect
    // (the transport's own key when it bound one, else the device path),
    // and what the connection keeps between its commands.
    static void attach(const DeviceIoHandle* handle, const void* transport, const char* path);
    static void detach(const DeviceIoHandle* handle);
};
