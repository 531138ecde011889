// Holds a caller's thread at an exact point inside a library call, the way a
// crowded machine, Ctrl-Z or a debugger can, without ptrace.
//
// How: the test executable that links this piece defines the functions the
// library reads time and waits with (gettimeofday, clock_gettime, poll). The
// dynamic linker looks in the executable first, so the library's calls, and
// those of libstdc++ behind std::chrono::steady_clock::now(), reach these
// definitions; each forwards to the next definition (dlsym RTLD_NEXT: a
// sanitizer's interceptor or the C library's own). A thread that armed
// itself has its calls counted from 1, and right after the chosen one
// returns it sleeps for the hold. Every other thread, and an unarmed one,
// only forwards.
//
// Use: count an unheld run of the command first, then sweep the hold over
// every call that run made:
//
//     callerhold::Arm(0, 0);                // count only
//     Command();
//     const callerhold::Record unheld = callerhold::Disarm();
//     for (unsigned i = 1; i <= unheld.calls; ++i) {
//         callerhold::Arm(i, 400);          // sleep 400 ms after call i
//         const auto rc = Command();
//         const callerhold::Record held = callerhold::Disarm();
//         // held.held: whether call i came (a run may make fewer calls)
//     }
//
// Arm and Disarm act on the calling thread; several threads may be armed at
// once, each with its own count. Nothing else in the process changes.
//
// Link it as objects (the m7081_caller_hold object library) into the one
// executable that uses it: a static archive's member would be left out
// unless something else named it, and with it the definitions. Reaches()
// says whether the definitions are the ones the process resolves to; a run
// that counted no call has not reached them either.
//
// Sanitizers: AddressSanitizer intercepts these same functions in a runtime
// loaded beside the executable; the executable still comes first and
// forwards to the interceptor, so holds work there too. ThreadSanitizer's
// runtime does the same but is not tried: rows that time reads stay out of
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace callerhold {

// The calls that are counted, in the order they came.
enum class Call : uint8_t { Gettimeofday, ClockGettime, Poll };
const char* CallName(Call call);

// The first calls of a run are kept by kind, for a row to say where a hold
// fell.
constexpr size_t kKeptCalls = 4096;

struct Record {
    unsigned calls = 0;   // calls counted between Arm and Disarm
    bool held = false;    // the chosen call came, and the thread slept after it
    Call kinds[kKeptCalls] = {};
    // "call 7 of 31 (poll)", for a row's messages.
    std::string describe(unsigned index) const;
};

// From now on the calling thread's calls are counted from 1; right after
// call holdAt returns (none when 0), the thread sleeps holdMs.
void Arm(unsigned holdAt, unsigned holdMs);
// Ends the calling thread's count and returns it.
Record Disarm();

// Empty when the process resolves gettimeofday, clock_gettime and poll to
// this piece's definitions; otherwise why not.
std::string Reaches();

// Arms the calling thread for its lifetime; the record on leaving.
class Scope {
public:
    Scope(unsigned holdAt, unsigned holdMs) { Arm(holdAt, holdMs); }
    ~Scope() {
        if (!m_done) Disarm();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Record end() {
        m_done = true;
        return Disarm();
    }

private:
    bool m_done = false;
};

}  // namespace callerhold
