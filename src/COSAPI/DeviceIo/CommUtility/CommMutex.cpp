/*
 * Keeps a registry of named, reference-counted recursive mutexes and offers it through C functions
 * that pass opaque handles. Creating a name that exists hands out the same mutex again, and the
 * destroy that brings its count to zero frees it. One static context mutex guards the registry's
 * creation, its map and the counts, while locking and unlocking go straight to the handle. A
 * handle must therefore stay undestroyed while a thread may still use it. At static teardown a
 * collector object deletes the registry.
 */
#include "DeviceIo/CommUtility/CommMutex.h"

#include <sys/select.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "DeviceIo/CommUtility/CommUtil.h"

std::atomic<CommMutex*> CommMutex::m_instance{nullptr};
pthread_mutex_t CommMutex::m_contextMutex = PTHREAD_MUTEX_INITIALIZER;
CommMutex::_GarbageCollector CommMutex::m_gc;

namespace {

class ContextLock {
public:
    explicit ContextLock(pthread_mutex_t* mutex) : m_mutex(mutex) { pthread_mutex_lock(m_mutex); }
    ~ContextLock() { pthread_mutex_unlock(m_mutex); }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    pthread_mutex_t* m_mutex;
};

}  // namespace

// The first creation runs under the statically initialised context mutex, so
// two threads making their first lock at once share one registry.
// Locking and unlocking only read the pointer and never wait on the context
// mutex.
CommMutex* CommMutex::getInstance() {
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // constructed registry. Under the mutex a relaxed load is enough.
    CommMutex* instance = m_instance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    ContextLock guard(&m_contextMutex);
    instance = m_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new (std::nothrow) CommMutex();
        m_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

// Frees the items whatever their counts, so handles still held are dead afterwards.
CommMutex::~CommMutex() {
    ContextLock guard(&m_contextMutex);
    for (auto& entry : m_items) {
        pthread_mutexattr_destroy(&entry.second->attribute);
        pthread_mutex_destroy(&entry.second->mutex);
        std::free(entry.second);
    }
    m_items.clear();
}

// The pointer is taken out under the context mutex but deleted after its release: the CommMutex
// destructor locks the same non-recursive mutex and would block on itself.
CommMutex::_GarbageCollector::~_GarbageCollector() {
    CommMutex* instance = nullptr;
    {
        ContextLock guard(&m_contextMutex);
        instance = m_instance.exchange(nullptr);
    }
    delete instance;
}

// Compares addresses only and does not follow item, so a stale pointer can be passed. The caller
// must hold the context mutex.
bool CommMutex::isRegistered(const CommMutexItem* item) const {
    for (const auto& entry : m_items) {
        if (entry.second == item) return true;
    }
    return false;
}

uint32_t CommMutex::create(const char* name, void** handle) {
    if (handle == nullptr || name == nullptr) return UTIL_ARGUMENTBAD;
    const size_t nameLength = strnlen(name, kCommMutexNameSize);
    if (nameLength >= kCommMutexNameSize) return UTIL_ARGUMENTBAD;

    ContextLock guard(&m_contextMutex);
    try {
        const std::string key(name, nameLength);
        auto found = m_items.find(key);
        if (found != m_items.end()) {
            // Each successful create needs its own destroy: two creates of one name give a count
            // of 2, the first destroy lowers it to 1 and returns, the second frees.
            ++found->second->references;
            *handle = found->second;
            return UTIL_OK;
        }

        auto* item = static_cast<CommMutexItem*>(std::calloc(1, sizeof(CommMutexItem)));
        if (item == nullptr) return UTIL_HOST_MEMORY;
        if (pthread_mutexattr_init(&item->attribute) != 0) {
            std::free(item);
            return UTIL_MUTEX_INIT_FAIL;
        }
        // Recursive: the owner may lock again and must unlock as often. On failure here the mutex
        // does not exist yet, so only the attribute is undone.
        if (pthread_mutexattr_setpshared(&item->attribute, PTHREAD_PROCESS_SHARED) != 0 ||
            pthread_mutexattr_settype(&item->attribute, PTHREAD_MUTEX_RECURSIVE) != 0 ||
            pthread_mutex_init(&item->mutex, &item->attribute) != 0) {
            pthread_mutexattr_destroy(&item->attribute);
            std::free(item);
            return UTIL_MUTEX_INIT_FAIL;
        }
        std::memcpy(item->name, name, nameLength);
        item->name[nameLength] = '\0';
        item->references = 1;
        // If the map cannot take the entry, the item is undone here, as nothing else refers to it;
        // the outer catch then returns UTIL_HOST_MEMORY, so the exception does not cross the C
        // interface.
        try {
            m_items.emplace(key, item);
        } catch (...) {
            pthread_mutex_destroy(&item->mutex);
            pthread_mutexattr_destroy(&item->attribute);
            std::free(item);
            throw;
        }
        *handle = item;
        return UTIL_OK;
    } catch (...) {
        return UTIL_HOST_MEMORY;
    }
}

uint32_t CommMutex::destroy(void* handle) {
    if (handle == nullptr) return UTIL_ARGUMENTBAD;
    auto* item = static_cast<CommMutexItem*>(handle);

    ContextLock guard(&m_contextMutex);
    // A handle that was already freed is refused instead of touched.
    if (!isRegistered(item)) return UTIL_ARGUMENTBAD;
    // The count can already be 0: a destroy that failed on a held mutex leaves the item registered
    // at 0, and a later call skips the decrement and tries again.
    if (item->references > 0) {
        --item->references;
        if (item->references > 0) return UTIL_OK;
    }
    // The mutex goes first: while a thread holds it the destroy fails and the
    // lock, attribute included, stays whole for the holder.
    if (pthread_mutex_destroy(&item->mutex) != 0) return UTIL_MUTEX_DESTROY_FAIL;
    pthread_mutexattr_destroy(&item->attribute);
    m_items.erase(std::string(item->name));
    std::free(item);
    return UTIL_OK;
}

// Waits without the context mutex, so a blocked thread does not hold up work on other names.
uint32_t CommMutex::lock(void* handle) {
    if (handle == nullptr) return UTIL_ARGUMENTBAD;
    auto* item = static_cast<CommMutexItem*>(handle);
    return pthread_mutex_lock(&item->mutex) == 0 ? UTIL_OK : UTIL_MUTEX_LOCK_FAIL;
}

uint32_t CommMutex::unlock(void* handle) {
    if (handle == nullptr) return UTIL_ARGUMENTBAD;
    auto* item = static_cast<CommMutexItem*>(handle);
    return pthread_mutex_unlock(&item->mutex) == 0 ? UTIL_OK : UTIL_MUTEX_UNLOCK_FAIL;
}

long CommMutex::sleep(long ms) {
    // The check keeps a negative ms from becoming a huge unsigned wait.
    if (ms > 0) CommUtil_Sleep(static_cast<uint32_t>(ms));
    return 0;
}

long CommMutex::getTickCount() { return static_cast<long>(CommUtil_GetTickCount()); }

long CommMutex::sleepBusy(long us) {
    if (us <= 0) return 0;
    timeval wait{};
    wait.tv_usec = us % 1000000;
    select(0, nullptr, nullptr, nullptr, &wait);
    return 0;
}

extern "C" uint32_t CommUtil_Mutex_Init(const char* name, void** handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry != nullptr ? registry->create(name, handle) : UTIL_HOST_MEMORY;
}

extern "C" uint32_t CommUtil_Mutex_Destroy(void* handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry != nullptr ? registry->destroy(handle) : UTIL_HOST_MEMORY;
}

extern "C" uint32_t CommUtil_Mutex_Lock(void* handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry != nullptr ? registry->lock(handle) : UTIL_HOST_MEMORY;
}

extern "C" uint32_t CommUtil_Mutex_Unlock(void* handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry != nullptr ? registry->unlock(handle) : UTIL_HOST_MEMORY;
}
