// Turns a deadlock into a failure with a name: when the guarded scope has not
// ended after a long grace period, the process prints the stack of every
// thread and stops, instead of hanging until the test runner gives up.
//
// Under a sanitizer the grace is longer: a report the sanitizer is still
// making (symbolizing the stacks of a race, even of one its suppressions
// leave out) holds up the threads that wait for the reporting thread's
// locks, and a crowded machine stretches that to tens of seconds. The stacks
// show such a report for what it is rather than as a deadlock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class hangGuard {
public:
    // How much longer the grace is in a build with a sanitizer.
    static constexpr int kSanitizerGraceFactor = 4;

    explicit hangGuard(std::string what, std::chrono::seconds grace = std::chrono::seconds(60));
    ~hangGuard();
    hangGuard(const hangGuard&) = delete;
    hangGuard& operator=(const hangGuard&) = delete;

    // The grace a guard built with `grace` waits in this build.
    static std::chrono::seconds graceInThisBuild(std::chrono::seconds grace);

    // Prints the stack of every thread of this process on standard error, as
    // a debugger attached from outside reads them (a thread blocked inside
    // the sanitizer's runtime or a library that no signal reaches included);
    // where no debugger can attach, what the kernel knows of each thread.
    static void printEveryThreadsStack();
    // The same for another process of the test (a child that hangs).
    static void printEveryThreadsStack(pid_t process);

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watch;
};
