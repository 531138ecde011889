// Answers a device still owes on a link whose frames carry no tag or
// sequence number (vendor-class module frames, HID report trains, serial
// lines, the message channel). Nothing in such an answer says which command
// it belongs to, so a command that failed (a time-out, a transport error, a
// reply the exchange refused) leaves its answer owed by the device: before
// the next command is written to that device, its transport waits for the
// answer and drops it, until it came and the link has been quiet for
// kQuietGapMs, or until the window (kWindowTimeouts times the failed
// command's time-out) has passed since the failure. What arrives after the
// write is that command's answer and is never dropped. A device that never
// failed costs nothing: no read and no wait.
//
// The record belongs to the device, not to a connection: a new connection
// to the same path within the window waits for the answer too, the way the
// path's named lock outlives a connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct DeviceIoHandle;

class OwedAnswers {
public:
    static constexpr uint64_t kWindowTimeouts = 2;
    // An answer has ended once the link stays quiet this long after it.
    static constexpr uint64_t kQuietGapMs = 50;
    // A read that only takes what already waits (a new connection's first).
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

    // A command to the device at path failed after waiting up to timeoutMs.
    static void markOwed(const std::string& path, uint64_t timeoutMs);
    // The same for the device a connection handle reaches.
    static void markOwed(const DeviceIoHandle* handle, uint64_t timeoutMs);
    // Before a command is written to path: waits for an owed answer and
    // drops it, reading through read; returns at once when none is owed.
    static void settle(const std::string& path, const DiscardRead& read);
    // Drops what already waits on a new connection (bounded in reads).
    static void discardWaiting(const DiscardRead& read);

    // The device path of each connection handle, from connect to disconnect.
    static void attach(const DeviceIoHandle* handle, const char* path);
    static void detach(const DeviceIoHandle* handle);
};
