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

struct Owed {
    Clock::time_point windowEnd;
    uint64_t generation = 0;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Owed> owed;                      // by device path
    std::map<const DeviceIoHandle*, std::string> paths;    // connection → path
    uint64_t generation = 0;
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

}  // namespace

void OwedAnswers::markOwed(const std::string& path, uint64_t timeoutMs) {
    if (path.empty()) return;
    Registry& r = registry();
    const uint64_t windowMs = std::min<uint64_t>(timeoutMs, INT_MAX) * kWindowTimeouts;
    const Clock::time_point end = Clock::now() + Ms(windowMs);
    try {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto [it, added] = r.owed.try_emplace(path);
        if (added || it->second.windowEnd < end) it->second.windowEnd = end;
        it->second.generation = ++r.generation;
        r.count = r.owed.size();
    } catch (...) {
        // Out of memory: the answer stays unaccounted, as before this rule.
    }
}

void OwedAnswers::markOwed(const DeviceIoHandle* handle, uint64_t timeoutMs) {
    std::string path;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.paths.find(handle);
        if (it == r.paths.end()) return;
        try {
            path = it->second;
        } catch (...) {
            return;
        }
    }
    markOwed(path, timeoutMs);
}

void OwedAnswers::settle(const std::string& path, const DiscardRead& read) {
    Registry& r = registry();
    if (r.count.load() == 0) return;
    Owed owed;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.owed.find(path);
        if (it == r.owed.end()) return;
        owed = it->second;
    }
    // Until the answer came and the link is quiet, or the window passed;
    // past the window only what already waits is taken.
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = std::max(start, owed.windowEnd) + Ms(kMaxTrailMs);
    bool came = false;
    for (unsigned reads = 0; reads < kMaxDiscardReads; ++reads) {
        const Clock::time_point now = Clock::now();
        if (now >= end) break;
        Clock::duration wait = came || now >= owed.windowEnd ? Clock::duration(Ms(kQuietGapMs)) : owed.windowEnd - now;
        wait = std::min(wait, end - now);
        const Read found = read(clampedMs(wait));
        if (found != Read::Data) break;
        came = true;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.owed.find(path);
    // A failure recorded meanwhile owes an answer of its own.
    if (it != r.owed.end() && it->second.generation == owed.generation) r.owed.erase(it);
    r.count = r.owed.size();
}

void OwedAnswers::discardWaiting(const DiscardRead& read) {
    const Clock::time_point end = Clock::now() + Ms(kMaxTrailMs);
    for (unsigned reads = 0; reads < kMaxDiscardReads && Clock::now() < end; ++reads) {
        if (read(kWaitingReadMs) != Read::Data) return;
    }
}

void OwedAnswers::attach(const DeviceIoHandle* handle, const char* path) {
    if (handle == nullptr || path == nullptr) return;
    Registry& r = registry();
    try {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.paths[handle] = path;
    } catch (...) {
        // Without its path, the exchange cannot mark this connection's
        // device; the transport's own marks still hold.
    }
}

void OwedAnswers::detach(const DeviceIoHandle* handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.paths.erase(handle);
}
