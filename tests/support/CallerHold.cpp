/*
 * Interposes three C library calls so that a thread which armed itself can be put to sleep right
 * after a chosen one of them returns. Each hook forwards through a cached pointer to the next
 * definition, then passes the kind of call to the counting step, which returns at once unless the
 * thread is armed. Settings, count and record are thread-local, so armed threads don't disturb
 * each other; only the cached pointers are shared. Arm must come before the calls to be counted,
 * and Disarm ends the count and hands back the record.
 */
#include "support/CallerHold.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

// The definitions below take the real names through assembler labels, so
// that no header's declaration of them (nor a fortified inline one) clashes
// with them; the types match the C library's.
struct timeval;
struct pollfd;
extern "C" int callerhold_gettimeofday(struct timeval* tv, void* tz) __asm__("gettimeofday");
extern "C" int callerhold_clock_gettime(clockid_t clock, struct timespec* tp) __asm__("clock_gettime");
extern "C" int callerhold_poll(struct pollfd* fds, unsigned long nfds, int timeout) __asm__("poll");

namespace callerhold {
namespace {

struct State {
    unsigned holdAt;
    unsigned holdMs;
    Record record;
};

// Plain pointers, so that reading them needs no thread-local initializer:
// the hooks run in every thread, from the first call on.
thread_local State* t_state;
thread_local State t_own;

// Threads racing on an empty slot each look up the same name and store the same pointer, so no
// lock is needed.
void* resolve(std::atomic<void*>& slot, const char* name) {
    void* found = slot.load(std::memory_order_acquire);
    if (found != nullptr) return found;
    found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "CallerHold: no %s after the test executable\n", name);
        std::abort();
    }
    slot.store(found, std::memory_order_release);
    return found;
}

void sleepMs(unsigned ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the remaining time in left, so the loop sleeps only
    // the rest and the hold keeps its full length.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Counts one call of an armed thread and holds it after the chosen one. The
// caller's errno is kept across the hold.
void after(Call call) {
    State* state = t_state;
    if (state == nullptr) return;
    Record& record = state->record;
    const unsigned index = ++record.calls;
    // Call 1 goes to kinds[0]; call 4097 is still counted, but its kind is not kept.
    if (index <= kKeptCalls) record.kinds[index - 1] = call;
    // The index starts at 1, so a holdAt of 0 never matches and the run only counts.
    if (index != state->holdAt || state->holdMs == 0) return;
    const int saved = errno;
    sleepMs(state->holdMs);
    errno = saved;
    record.held = true;
}

std::atomic<void*> g_gettimeofday{nullptr};
std::atomic<void*> g_clockGettime{nullptr};
std::atomic<void*> g_poll{nullptr};

}  // namespace

const char* CallName(Call call) {
    switch (call) {
        case Call::Gettimeofday: return "gettimeofday";
        case Call::ClockGettime: return "clock_gettime";
        case Call::Poll: return "poll";
    }
    return "?";
}

std::string Record::describe(unsigned index) const {
    std::string text = "call " + std::to_string(index) + " of " + std::to_string(calls);
    // Call 5000 of 6000 gets no kind in the text, since only the first 4096 are kept.
    if (index >= 1 && index <= kKeptCalls && index <= calls) {
        text += " (";
        text += CallName(kinds[index - 1]);
        text += ")";
    }
    return text;
}

void Arm(unsigned holdAt, unsigned holdMs) {
    t_own.holdAt = holdAt;
    t_own.holdMs = holdMs;
    // Old entries in kinds stay; describe() doesn't read past calls, so they never show.
    t_own.record.calls = 0;
    t_own.record.held = false;
    t_state = &t_own;
}

Record Disarm() {
    t_state = nullptr;
    return t_own.record;
}

std::string Reaches() {
    const struct {
        const char* name;
        void* ours;
    } hooks[] = {
        {"gettimeofday", reinterpret_cast<void*>(&callerhold_gettimeofday)},
        {"clock_gettime", reinterpret_cast<void*>(&callerhold_clock_gettime)},
        {"poll", reinterpret_cast<void*>(&callerhold_poll)},
    };
    std::string missing;
    for (const auto& hook : hooks) {
        if (dlsym(RTLD_DEFAULT, hook.name) != hook.ours) missing += std::string(missing.empty() ? "" : ", ") + hook.name;
    }
    if (missing.empty()) return {};
    return "the process resolves " + missing + " past the test executable's definitions";
}

}  // namespace callerhold

extern "C" int callerhold_gettimeofday(struct timeval* tv, void* tz) {
    using Fn = int (*)(struct timeval*, void*);
    // The time is read before the hold, so a held caller goes on with a value that is already old.
    const int result = reinterpret_cast<Fn>(callerhold::resolve(callerhold::g_gettimeofday, "gettimeofday"))(tv, tz);
    callerhold::after(callerhold::Call::Gettimeofday);
    return result;
}

extern "C" int callerhold_clock_gettime(clockid_t clock, struct timespec* tp) {
    using Fn = int (*)(clockid_t, struct timespec*);
    const int result =
        reinterpret_cast<Fn>(callerhold::resolve(callerhold::g_clockGettime, "clock_gettime"))(clock, tp);
    callerhold::after(callerhold::Call::ClockGettime);
    return result;
}

extern "C" int callerhold_poll(struct pollfd* fds, unsigned long nfds, int timeout) {
    using Fn = int (*)(struct pollfd*, unsigned long, int);
    // The hold adds to the wait: a poll that times out after 100 ms and is held for 400 returns
    // after about 500.
    const int result = reinterpret_cast<Fn>(callerhold::resolve(callerhold::g_poll, "poll"))(fds, nfds, timeout);
    callerhold::after(callerhold::Call::Poll);
    return result;
}
