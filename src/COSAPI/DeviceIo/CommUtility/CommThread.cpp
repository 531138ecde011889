/*
 * Runs a caller's function on its own pthread and hands back one heap item as the handle. invoke
 * fills the item and starts invokeThread on it; join waits for that thread and then frees the
 * item, so a handle serves for one join or terminate and is dead afterwards. The extern "C"
 * functions at the end only forward to the class.
 */
#include "DeviceIo/CommUtility/CommThread.h"

#include <cstdlib>
#include <cstring>

#include "DeviceIo/CommUtility/CommUtil.h"

void* CommThread::invokeThread(void* argument) {
    auto* item = static_cast<CommThreadItem*>(argument);
    if (item != nullptr && item->function != nullptr) item->function(item->argument);
    // The function's int result is dropped; a joiner learns only that the body has ended.
    return nullptr;
}

int CommThread::createThread(void* (*routine)(void*), void* argument, int detached, pthread_t* thread) {
    // Null attributes give a joinable thread, which join depends on; only a detached one needs an
    // attribute object.
    if (detached == 0) return pthread_create(thread, nullptr, routine, argument);
    pthread_attr_t attribute;
    int result = pthread_attr_init(&attribute);
    if (result != 0) return result;
    result = pthread_attr_setdetachstate(&attribute, PTHREAD_CREATE_DETACHED);
    if (result == 0) result = pthread_create(thread, &attribute, routine, argument);
    pthread_attr_destroy(&attribute);
    return result;
}

int CommThread::terminateThread(pthread_t thread, int cancel) {
    if (cancel != 0) pthread_cancel(thread);
    return pthread_join(thread, nullptr);
}

int CommThread::joinThread(pthread_t thread) { return pthread_join(thread, nullptr); }

uint32_t CommThread::invoke(CommThreadFunc function, void* argument, void** handle) {
    if (function == nullptr || handle == nullptr) return UTIL_ARGUMENTBAD;
    auto* item = static_cast<CommThreadItem*>(std::malloc(sizeof(CommThreadItem)));
    if (item == nullptr) return UTIL_HOST_MEMORY;
    std::memset(&item->thread, 0xff, sizeof(item->thread));
    item->function = function;
    item->argument = argument;
    // The id is written by pthread_create itself; the body reads only the
    // function and the argument.
    if (createThread(&CommThread::invokeThread, item, 0, &item->thread) != 0) {
        // No thread was started to use the item, so it is freed here and *handle stays untouched.
        std::free(item);
        return UTIL_UNKNOWN;
    }
    *handle = item;
    return UTIL_OK;
}

uint32_t CommThread::join(void* handle) {
    if (handle == nullptr) return UTIL_ARGUMENTBAD;
    auto* item = static_cast<CommThreadItem*>(handle);
    joinThread(item->thread);
    // Must follow the join: invokeThread reads the function and argument from this item on the
    // other thread.
    std::free(item);
    return UTIL_OK;
}

uint32_t CommThread::terminate(void* handle) { return join(handle); }

extern "C" uint32_t CommUtil_Thread_Create(CommUtil_ThreadFunc function, void* argument, void** handle) {
    return CommThread::invoke(function, argument, handle);
}

extern "C" uint32_t CommUtil_Thread_Join(void* handle) { return CommThread::join(handle); }

extern "C" uint32_t CommUtil_Thread_Terminate(void* handle) { return CommThread::terminate(handle); }
