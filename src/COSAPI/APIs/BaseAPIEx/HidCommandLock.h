// The named lock of the HID exchanges ("COSAPI_Lock_" and the device name,
// from its second '&' on when it has two), held from the wrap of a command
// to the unwrap of its reply so that the trains of two commands never
// interleave. Until the lock is made, the object's own mutex still keeps the
// commands of one exchange object apart.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "DeviceIo/CommUtility/CommLockGuard.h"

class HidCommandLock {
public:
    // Longest device name taken into the lock name.
    static constexpr uint64_t kMaxNameSource = 512;
    static constexpr const char* kPrefix = "COSAPI_Lock_";

    HidCommandLock() = default;
    ~HidCommandLock();
    HidCommandLock(const HidCommandLock&) = delete;
    HidCommandLock& operator=(const HidCommandLock&) = delete;

    // Makes the named lock for the device name; a lock made before is
    // released. Library codes.
    uint32_t init(const uint8_t* name, uint64_t len);
    // The lock's name; empty until init.
    const std::string& name() const { return m_name; }

    // Held for one command.
    class Hold {
    public:
        explicit Hold(HidCommandLock& lock) : m_own(lock.m_mutex), m_named(lock.m_lock) {}
        // OK, or the library code of a named lock that could not be taken.
        uint32_t take();

    private:
        std::lock_guard<std::recursive_mutex> m_own;
        CommLockGuard m_named;
    };

private:
    void* m_lock = nullptr;
    std::string m_name;
    std::recursive_mutex m_mutex;
};
