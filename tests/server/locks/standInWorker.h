// A stand-in for a capture worker of the fingerprint device: it holds the
// device's three mutexes as a polling step does (the operation mutex as often
// as asked), "polls" in short cycles, and ends each cycle with the device's
// request checks, exactly as the enrolment and verification workers do. It
// makes its final report while it still holds the mutexes, releases them and
// then calls the device's stop itself, without a claimer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "devices/fingerDevice.h"

class standInWorker {
public:
    // `opMutexDepth` holds of the operation mutex: 1 for a polling step, 2
    // for the check before an enrolment, which runs inside the enrolment step.
    standInWorker(fingerDevice& device, size_t opMutexDepth) : m_device(device), m_depth(opMutexDepth) {}
    ~standInWorker() {
        finish();
        join();
    }
    standInWorker(const standInWorker&) = delete;
    standInWorker& operator=(const standInWorker&) = delete;

    // Called after the final report and the release of the mutexes, right
    // before the worker's own closing stop.
    void beforeClosingStop(std::function<void()> hook) { m_beforeClosingStop = std::move(hook); }

    // Starts the thread; returns once it holds its mutexes.
    void start() {
        m_thread = std::thread([this] { run(); });
        while (!m_holding) std::this_thread::yield();
    }
    // Asks the capture to end by itself (a finished capture).
    void finish() { m_finish = true; }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Waits until `more` further cycles have been polled.
    void waitCycles(size_t more) const {
        size_t target = m_cycles + more;
        while (m_cycles < target && !m_reported) std::this_thread::yield();
    }

    size_t cycles() const { return m_cycles; }
    bool reported() const { return m_reported; }
    uint32_t result() const { return m_result; }
    bool closed() const { return m_closed; }

private:
    void run() {
        m_device.lockAllMutexes();
        for (size_t i = 1; i < m_depth; ++i) m_device.lockOperation();
        // The capture begins on the module.
        m_device.lowerRequestFlags();
        m_holding = true;
        uint32_t ret = 0;
        while (!m_finish) {
            // One state query of the module.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++m_cycles;
            ret = m_device.yieldToRequests(m_depth);
            if (ret != 0) break;
        }
        m_result = ret;
        m_reported = true;
        for (size_t i = 1; i < m_depth; ++i) m_device.unlockOperation();
        m_device.unlockAllMutexes();
        if (m_beforeClosingStop) m_beforeClosingStop();
        m_device.stopEnroll(nullptr);
        m_closed = true;
    }

    fingerDevice& m_device;
    size_t m_depth;
    std::function<void()> m_beforeClosingStop;
    std::thread m_thread;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_finish{false};
    std::atomic<size_t> m_cycles{0};
    std::atomic<bool> m_reported{false};
    std::atomic<uint32_t> m_result{0};
    std::atomic<bool> m_closed{false};
};
