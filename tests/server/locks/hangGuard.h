// Turns a deadlock into a failure with a name: when the guarded scope has not
// ended after a long grace period, the process stops with a message instead
// of hanging until the test runner gives up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class hangGuard {
public:
    explicit hangGuard(std::string what, std::chrono::seconds grace = std::chrono::seconds(60))
        : m_what(std::move(what)) {
        m_watch = std::thread([this, grace] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, grace, [this] { return m_finished; })) {
                std::fprintf(stderr, "deadlock: %s did not end\n", m_what.c_str());
                std::abort();
            }
        });
    }
    ~hangGuard() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_watch.join();
    }
    hangGuard(const hangGuard&) = delete;
    hangGuard& operator=(const hangGuard&) = delete;

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watch;
};
