// This test binary's own global operator new: it allocates with malloc, and
// refuses allocations on a thread while a RefusedAllocations lives there.
#pragma once

#include <climits>

namespace refused_allocations {

// Allocations this thread still refuses, and how many it has refused.
extern thread_local int t_toRefuse;
extern thread_local int t_refused;

}  // namespace refused_allocations

// Every allocation of operator new on this thread fails for the object's
// life (or only the next count of them).
class RefusedAllocations {
public:
    explicit RefusedAllocations(int count = INT_MAX) { refused_allocations::t_toRefuse = count; }
    ~RefusedAllocations() { refused_allocations::t_toRefuse = 0; }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

    // Allocations refused on this thread so far.
    static int refused() { return refused_allocations::t_refused; }
};
