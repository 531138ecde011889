// umockdev stops a testbed's worker thread without joining it. The kits wait
// for such a thread to end before their testbed's destructor returns: until
// then the state the thread keeps (GLib's per-thread data, what the device
// handlers left in it) is neither freed nor reachable, and a process that
// ends meanwhile reports it as leaked.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace simthreads {

inline bool Alive(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH; }

// Waits for each of threads but the caller's own to end, up to limit in all;
// says on standard error, as kit, which one did not.
inline void WaitForEnd(const std::vector<pid_t>& threads, std::chrono::milliseconds limit, const char* kit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (pid_t tid : threads) {
        if (tid == gettid()) continue;
        while (Alive(tid)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "%s: umockdev thread %d did not end\n", kit, static_cast<int>(tid));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace simthreads
