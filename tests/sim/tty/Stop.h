// A signal that ends a device's waits on the line at once: its pauses inside
// an answer and its waits for room. Once given it stays.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace simtty {

class Stop {
public:
    void give() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_given = true;
        }
        m_changed.notify_all();
    }
    bool given() const { return m_given; }
    // Waits for time; true when the signal came first (or was there).
    bool waitFor(std::chrono::milliseconds time) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, time, [this] { return m_given.load(); });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::atomic<bool> m_given{false};
};

}  // namespace simtty
