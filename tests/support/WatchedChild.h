// A call that may never return, run in a child process under a watchdog: a
// row whose call hangs fails with what became of it instead of holding the
// test binary until the runner's time-out, and whatever the hung call holds
// (its locks, its port) goes with the child.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace m7081test {

struct WatchedOutcome {
    // The call returned within the watchdog and the child reported it.
    bool finished = false;
    // What the call reported, in order.
    std::vector<uint64_t> values;
    // Why it did not finish: still inside at the watchdog, a signal, an
    // exit status.
    std::string why;
};

// Forks a child that runs call and reports what it returns; the child is
// killed when it has not done so within watchdog. The fork first waits, up
// to a second, until the test's other threads sleep. Only the calling thread
// goes on in the child: call must not wait for another thread of the test.
// The child first closes the pseudo-terminal masters it took over, so that
// the far end of each emulated serial port stays the test's alone and a
// hang-up the test makes reaches the child's ports. The child dies with the
// test process, however that ends.
//
// beside, when given, runs in a thread of the test once the child exists
// (the device's side: its answers, its hang-up), and has ended when this
// returns. What the device does must start there rather than in a thread
// of its own started before: the emulated-device preload's locks have no
// fork handlers, so a thread inside one of its calls at the fork (an open,
// a close) would leave that lock held for good in the child.
WatchedOutcome RunWatched(const std::function<std::vector<uint64_t>()>& call, std::chrono::milliseconds watchdog,
                          const std::function<void()>& beside = {});

}  // namespace m7081test
