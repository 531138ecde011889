// Joinable worker threads behind the CommUtil_Thread_* functions. A thread is
// never cancelled by them: the caller makes its body return, then joins.
#pragma once

#include <pthread.h>

#include <cstdint>

typedef int (*CommThreadFunc)(void* argument);

struct CommThreadItem {
    CommThreadFunc function;
    void* argument;
    pthread_t thread;
};

class CommThread {
public:
    CommThread() = default;
    ~CommThread() = default;

    // Starts function(argument) on a joinable thread; *handle gets the item.
    // A thread that cannot be started hands out nothing.
    static uint32_t invoke(CommThreadFunc function, void* argument, void** handle);
    // Both wait for the body to return and free the item.
    static uint32_t join(void* handle);
    static uint32_t terminate(void* handle);

    // 0 and the id in *thread, or the pthread error number.
    static int createThread(void* (*routine)(void*), void* argument, int detached, pthread_t* thread);
    static int terminateThread(pthread_t thread, int cancel);
    static int joinThread(pthread_t thread);

private:
    static void* invokeThread(void* item);
};
