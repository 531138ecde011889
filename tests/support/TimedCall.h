// What a call run in a watched child (WatchedChild.h) reports back: its
// code, how long it took, and the processor time its thread used, which
// tells a call that waits from one that spins while it waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Sanitized.h"
#include "WatchedChild.h"

namespace m7081test {

struct CallTaken {
    uint32_t code = 0;
    uint64_t wallMs = 0;
    uint64_t cpuMs = 0;
};

// Processor time the calling thread has used so far.
inline uint64_t threadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

template <typename Call>
CallTaken timeCall(Call call) {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t cpuStart = threadCpuMs();
    CallTaken taken;
    taken.code = call();
    taken.cpuMs = threadCpuMs() - cpuStart;
    taken.wallMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return taken;
}

// Processor time a call takes for its own work whatever it waits: a connect
// builds its core, and the child writes pages it shares with the test. A
// crowded machine stretches it several times over: up to 30 ms was seen in
// a release build, and 130 ms under AddressSanitizer.
inline constexpr uint64_t kOwnWorkCpuMs = kSanitized ? 200 : 50;

// Fails the row when the call spun while it waited. Past its own work, a
// call that sleeps while it waits uses little of that time; one that spins
// uses about all of it.
inline void ExpectWaitedWithoutSpinning(const CallTaken& call) {
    EXPECT_LE(call.cpuMs, kOwnWorkCpuMs + call.wallMs / 3)
        << "a busy loop: " << call.cpuMs << " ms of processor in " << call.wallMs << " ms";
}

// Three values a call, in order.
inline std::vector<uint64_t> report(const std::vector<CallTaken>& calls) {
    std::vector<uint64_t> values;
    for (const CallTaken& c : calls) values.insert(values.end(), {c.code, c.wallMs, c.cpuMs});
    return values;
}

// The calls back from what the child reported; values past the last whole
// call are left out.
inline std::vector<CallTaken> taken(const WatchedOutcome& outcome) {
    std::vector<CallTaken> calls;
    for (size_t i = 0; i + 2 < outcome.values.size(); i += 3) {
        calls.push_back({static_cast<uint32_t>(outcome.values[i]), outcome.values[i + 1], outcome.values[i + 2]});
    }
    return calls;
}

}  // namespace m7081test
