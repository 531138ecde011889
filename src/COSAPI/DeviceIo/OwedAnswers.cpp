#include "DeviceIo/OwedAnswers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;
using Owed = OwedAnswers::Owed;

struct Record {
    Owed owed = Owed::Rest;
    Clock::time_point windowEnd;
    // Rest: the link has ended the answer once it stays quiet this long.
    uint64_t quietMs = OwedAnswers::kMinRestQuietMs;
    // Marked since the last wait for it: a later mark is an account of the
    // same failure.
    bool fresh = true;
    uint64_t generation = 0;
};

struct Note {
    Owed owed = Owed::Rest;
    uint64_t waitedMs = 0;
};

// What one connection keeps between its commands.
struct Connection {
    // Connecting reads nothing: what already waits (an earlier connection's
    // late answer) goes before the first command, read for longer.
    bool firstCommand = true;
    // The device has owed an answer: each command's drop reads for longer.
    bool owedBefore = false;
    // The exchange started a command that has written nothing yet.
    bool starting = false;
    // Some byte of the current command reached the device.
    bool commandSent = false;
};

struct Attached {
    std::string key;
    const void* transport = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Record> owed;                     // by record key
    std::map<std::string, Note> notes;                      // last timed-out read, by key
    std::map<const DeviceIoHandle*, Attached> keys;         // connection → record key
    std::map<const void*, std::string> connectionKeys;      // transport → its own key
    std::map<const void*, Connection> states;               // by transport
    uint64_t generation = 0;
    uint64_t connections = 0;
    // Entries in owed: a link that never failed looks no further.
    std::atomic<size_t> count{0};
};

Registry& registry() {
    static Registry* instance = new Registry;  // outlives every connection
    return *instance;
}

unsigned int clampedMs(Clock::duration d) {
    const auto ms = std::chrono::ceil<Ms>(d).count();
    if (ms < 1) return 1;
    return ms > INT_MAX ? INT_MAX : static_cast<unsigned int>(ms);
}

// The record key of a connection handle; false when it has none.
bool keyOf(const DeviceIoHandle* handle, std::string* key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.keys.find(handle);
    if (it == r.keys.end()) return false;
    try {
        *key = it->second.key;
    } catch (...) {
        return false;
    }
    return true;
}

// How long each read of the drop before a command waits.
unsigned int WaitingReadMs(const Connection& connection, unsigned int readyMs) {
    unsigned int floorMs = 1;
    if (connection.firstCommand) {
        floorMs = OwedAnswers::kWaitingReadMs;
    } else if (connection.owedBefore) {
        floorMs = OwedAnswers::kOwedWaitingReadMs;
    }
    return std::max(readyMs, floorMs);
}

}  // namespace

void OwedAnswers::markOwed(const std::string& key, Owed owed, uint64_t waitedMs) {
    if (key.empty()) return;
    Registry& r = registry();
    const uint64_t limitMs = std::min<uint64_t>(waitedMs, INT_MAX);
    // The rest of an answer under way is dropped until the link stays quiet
    // for as long as the failed read would have waited for it, and for no
    // longer than the window that quiet gives: a device that keeps sending
    // does not hold the next command for the transport's whole limit.
    const uint64_t quietMs = std::clamp<uint64_t>(limitMs, kMinRestQuietMs, kMaxRestQuietMs);
    const uint64_t windowMs = (owed == Owed::Whole ? limitMs : quietMs) * kWindowTimeouts;
    const Clock::time_point end = Clock::now() + Ms(windowMs);
    try {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto [it, added] = r.owed.try_emplace(key);
        Record& record = it->second;
        if (added || record.fresh) {
            record.owed = owed;
            record.quietMs = quietMs;
            record.windowEnd = end;
        } else {
            // Still due from a wait that could not finish: the more of both.
            if (owed == Owed::Whole) record.owed = Owed::Whole;
            record.quietMs = std::max(record.quietMs, quietMs);
            record.windowEnd = std::max(record.windowEnd, end);
        }
        record.fresh = true;
        record.generation = ++r.generation;
        r.count = r.owed.size();
    } catch (...) {
        // Out of memory: the answer stays unaccounted, as before this rule.
    }
}

void OwedAnswers::markOwed(const DeviceIoHandle* handle, Owed owed, uint64_t waitedMs) {
    std::string key;
    if (keyOf(handle, &key)) markOwed(key, owed, waitedMs);
}

void OwedAnswers::noteTimedOutRead(const std::string& key, Owed owed, uint64_t waitedMs) {
    if (key.empty()) return;
    Registry& r = registry();
    try {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.notes[key] = Note{owed, waitedMs};
    } catch (...) {
        // Without the note the exchange owes the rest only.
    }
}

void OwedAnswers::markAsLastRead(const DeviceIoHandle* handle, bool wholeAnswer, uint64_t fallbackMs) {
    std::string key;
    if (!keyOf(handle, &key)) return;
    Note note{Owed::Rest, fallbackMs};
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.notes.find(key);
        if (it != r.notes.end()) {
            note = it->second;
            r.notes.erase(it);
        }
    }
    markOwed(key, wholeAnswer ? Owed::Whole : note.owed, note.waitedMs);
}

OwedAnswers::Settled OwedAnswers::settle(const std::string& key, const DiscardRead& read) {
    Registry& r = registry();
    if (r.count.load() == 0) return Settled::Nothing;
    Record record;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.owed.find(key);
        if (it == r.owed.end()) return Settled::Nothing;
        record = it->second;
    }
    // A whole answer is waited for until it came and the link is quiet, or
    // the window passed; past the window only what already waits is taken.
    // The rest of an answer under way is dropped until the link is quiet.
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = std::max(start, record.windowEnd) + Ms(kMaxTrailMs);
    bool came = false;
    bool failed = false;
    // Only a read given its whole wait that found nothing ends the answer.
    // A wait that ran into its bound (a read cut to what was left of it, or
    // none after the last that brought something) says nothing of what came
    // meanwhile: a caller held up past the bound would take it for the
    // next command's answer.
    bool ended = false;
    Clock::time_point failedAt;
    for (unsigned reads = 0; reads < kMaxDiscardReads; ++reads) {
        const Clock::time_point now = Clock::now();
        if (now >= end) break;
        Clock::duration wait = Ms(record.quietMs);
        if (record.owed == Owed::Whole) {
            wait = came || now >= record.windowEnd ? Clock::duration(Ms(kQuietGapMs)) : record.windowEnd - now;
        }
        const bool cut = end - now < wait;
        const Read found = read(clampedMs(cut ? end - now : wait));
        if (found == Read::Failed || found == Read::Stalled) {
            failed = true;
            failedAt = Clock::now();
        }
        if (found != Read::Data) {
            ended = found == Read::Quiet && !cut;
            break;
        }
        came = true;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.owed.find(key);
    // A read that keeps failing holds commands back for the record's window
    // and its trail, no longer: past them the record ends and the command
    // is written.
    const bool gaveUp = failed && failedAt >= record.windowEnd + Ms(kMaxTrailMs);
    if (gaveUp) failed = false;
    // A failure recorded meanwhile owes an answer of its own.
    if (it != r.owed.end() && it->second.generation == record.generation) {
        if (failed) {
            // Whether the answer is still to come is not known: it stays
            // owed, and a later mark adds to it.
            it->second.fresh = false;
        } else {
            r.owed.erase(it);
        }
    }
    r.count = r.owed.size();
    if (gaveUp) return Settled::GaveUp;
    if (failed) return Settled::Failed;
    return ended ? Settled::Dropped : Settled::Bounded;
}

void OwedAnswers::discardWaiting(const DiscardRead& read, unsigned int waitMs) {
    // The time bound is counted in the reads' own waits, not on the clock:
    // a caller held up between two reads would end the drop with what
    // still waits left for the command's read.
    const uint64_t perRead = std::max(waitMs, 1u);
    const uint64_t maxReads = std::clamp<uint64_t>((kMaxTrailMs + perRead - 1) / perRead, 1, kMaxDiscardReads);
    unsigned stalledInARow = 0;
    for (uint64_t reads = 0; reads < maxReads; ++reads) {
        const Read found = read(waitMs);
        if (found == Read::Data) {
            stalledInARow = 0;
            continue;
        }
        // The cleared stall may have stood in front of what waits.
        if (found == Read::Stalled && ++stalledInARow < kMaxStalledDropReads) continue;
        return;
    }
}

bool OwedAnswers::beforeWrite(const std::string& key, const void* transport, unsigned int readyMs,
                              const DiscardRead& read) {
    Registry& r = registry();
    // A connection the registry does not know (its record could not be
    // kept) cannot tell where a command starts: it only waits for what a
    // failure left to come, and drops nothing that may be its own answer.
    Connection connection{false, false, true};
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.states.find(transport);
        if (it != r.states.end()) {
            // A write within a command waits for nothing.
            if (!it->second.starting) return true;
            it->second.starting = false;
            connection = it->second;
            known = true;
        }
    }
    const Settled settled = settle(key, read);
    if (settled == Settled::Failed) return false;
    if (settled != Settled::Nothing) {
        // The wait took what waited; from now on each command drops it.
        connection.owedBefore = true;
        connection.firstCommand = false;
        // A wait that ended on a failed read took nothing, and one that ran
        // into its bound did not look after its last read: what stood
        // behind would pass for this command's answer.
        if (settled != Settled::Dropped) discardWaiting(read, WaitingReadMs(connection, readyMs));
    } else if (known) {
        // An answer nobody asked for, or one later than every wait, goes
        // before the command. Nothing is known to be owed: a read that
        // fails here is the command's own read's to report.
        discardWaiting(read, WaitingReadMs(connection, readyMs));
        connection.firstCommand = false;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.states.find(transport);
    if (it != r.states.end()) {
        it->second.firstCommand = connection.firstCommand;
        it->second.owedBefore = connection.owedBefore;
    }
    return true;
}

void OwedAnswers::startCommand(const DeviceIoHandle* handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto attached = r.keys.find(handle);
    if (attached == r.keys.end()) return;
    auto it = r.states.find(attached->second.transport);
    if (it != r.states.end()) {
        it->second.starting = true;
        it->second.commandSent = false;
    }
}

void OwedAnswers::answerTaken(const std::string& key) {
    Registry& r = registry();
    if (r.count.load() == 0) return;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.owed.erase(key);
    r.count = r.owed.size();
}

void OwedAnswers::afterWrite(const std::string& key, const void* transport, uint64_t sentBytes, bool failed,
                             uint64_t waitedMs) {
    // A connection the registry does not know cannot tell what its command
    // sent before: part of it may have gone.
    bool reached = true;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.states.find(transport);
        if (it != r.states.end()) {
            if (sentBytes > 0) it->second.commandSent = true;
            reached = it->second.commandSent;
        }
    }
    if (failed && reached) markOwed(key, Owed::Rest, waitedMs);
}

std::string OwedAnswers::connectionKey(const char* path) {
    Registry& r = registry();
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        serial = ++r.connections;
    }
    // No device path holds a NUL: the key can name no device.
    std::string key(path != nullptr ? path : "");
    key.push_back('\0');
    key += std::to_string(serial);
    return key;
}

bool OwedAnswers::bindConnection(const void* transport, const std::string& key) {
    Registry& r = registry();
    try {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.connectionKeys[transport] = key;
    } catch (...) {
        return false;
    }
    return true;
}

void OwedAnswers::forgetConnection(const void* transport) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.connectionKeys.find(transport);
    if (it == r.connectionKeys.end()) return;
    r.owed.erase(it->second);
    r.notes.erase(it->second);
    r.connectionKeys.erase(it);
    r.count = r.owed.size();
}

void OwedAnswers::attach(const DeviceIoHandle* handle, const void* transport, const char* path) {
    if (handle == nullptr || path == nullptr) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    try {
        auto own = r.connectionKeys.find(transport);
        r.keys[handle] = Attached{own != r.connectionKeys.end() ? own->second : std::string(path), transport};
        r.states[transport] = Connection{};
    } catch (...) {
        // Without its key, the exchange cannot mark this connection's
        // device; the transport's own marks still hold, and its writes wait
        // for what a failure left to come.
        r.keys.erase(handle);
        r.states.erase(transport);
    }
}

void OwedAnswers::detach(const DeviceIoHandle* handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.keys.find(handle);
    if (it == r.keys.end()) return;
    r.states.erase(it->second.transport);
    r.keys.erase(it);
}
