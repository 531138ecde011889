// The process-wide registry of named recursive locks behind the
// CommUtil_Mutex_* functions. Creating a registered name hands out the same
// lock with one more reference; the last destroy frees it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

// Longest lock name, NUL included.
constexpr size_t kCommMutexNameSize = 4096;

struct CommMutexItem {
    char name[kCommMutexNameSize];
    pthread_mutex_t mutex;
    pthread_mutexattr_t attribute;
    uint64_t references;
};

class CommMutex {
public:
    static CommMutex* getInstance();

    uint32_t create(const char* name, void** handle);
    uint32_t destroy(void* handle);
    uint32_t lock(void* handle);
    uint32_t unlock(void* handle);

    // Kept for callers of the registry object; the CommUtil_* functions are
    // the usual way to these.
    long sleep(long ms);
    long getTickCount();
    long sleepBusy(long us);

    CommMutex(const CommMutex&) = delete;
    CommMutex& operator=(const CommMutex&) = delete;

private:
    CommMutex() = default;
    ~CommMutex();

    // Deletes the registry at process exit.
    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };

    bool isRegistered(const CommMutexItem* item) const;

    std::map<std::string, CommMutexItem*> m_items;

    static std::atomic<CommMutex*> m_instance;
    static pthread_mutex_t m_contextMutex;
    static _GarbageCollector m_gc;
};
