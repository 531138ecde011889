// A thread that a test starts is joined however the test's scope is left:
// an ASSERT_* returns from the function early and a kit's call may throw,
// and a std::thread still joinable when it is destroyed ends the whole test
// process (std::terminate), taking this row's verdict and every later row's
// with it. Declare the guard right after the thread.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace m7081test {

class JoinOnExit {
public:
    // stop, when given, runs first if the thread is still to be joined: it
    // tells a thread that loops until told to end.
    explicit JoinOnExit(std::thread& thread, std::function<void()> stop = nullptr)
        : m_thread(thread), m_stop(std::move(stop)) {}
    ~JoinOnExit() {
        if (!m_thread.joinable()) return;
        if (m_stop) m_stop();
        m_thread.join();
    }

    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;

private:
    std::thread& m_thread;
    std::function<void()> m_stop;
};

}  // namespace m7081test
