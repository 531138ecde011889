#include "DeviceIo/CommUtility/SettingsFirstUse.h"

#include <atomic>
#include <mutex>

namespace settings_first_use {

namespace {

enum State { kIdle, kLoading, kDone };

struct Once {
    // Recursive: the loader stores through the setters, which call ensure().
    std::recursive_mutex lock;
    std::atomic<int> state{kIdle};
    std::atomic<Loader> loader{nullptr};
};

Once& once() {
    static Once o;
    return o;
}

}  // namespace

void install(Loader loader) { once().loader.store(loader); }

void ensure() {
    Once& o = once();
    if (o.state.load(std::memory_order_acquire) == kDone) return;
    std::lock_guard<std::recursive_mutex> guard(o.lock);
    if (o.state.load(std::memory_order_relaxed) != kIdle) return;
    const Loader loader = o.loader.load();
    if (loader == nullptr) return;
    o.state.store(kLoading, std::memory_order_relaxed);
    try {
        loader();
    } catch (...) {
        // A loader that failed leaves the compiled-in values.
    }
    o.state.store(kDone, std::memory_order_release);
}

}  // namespace settings_first_use
