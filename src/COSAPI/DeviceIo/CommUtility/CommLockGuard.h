// Holds a named lock of CommUtil_Mutex_* until the scope ends. A null lock
// (a device without one) is taken as held at once.
#pragma once

#include <cstdint>

#include "DeviceIo/CommUtility/CommUtil.h"

class CommLockGuard {
public:
    explicit CommLockGuard(void* lock) : m_lock(lock) {}
    ~CommLockGuard() {
        if (m_locked) CommUtil_Mutex_Unlock(m_lock);
    }
    CommLockGuard(const CommLockGuard&) = delete;
    CommLockGuard& operator=(const CommLockGuard&) = delete;

    // UTIL_OK, or the utility code of a failed lock.
    uint32_t lock() {
        if (m_lock == nullptr) return UTIL_OK;
        const uint32_t rc = CommUtil_Mutex_Lock(m_lock);
        if (rc != UTIL_OK) return rc;
        m_locked = true;
        return UTIL_OK;
    }

private:
    void* m_lock;
    bool m_locked = false;
};
