// Add-and-delete cycles of one user device type: with the same entries each
// time, and with 1,000 and 100,000 distinct entry sets, whose copies the
// library keeps for the life of the process. Beside the time, each run
// reports the heap it left in use per distinct set (bytes_per_set): what
// the kept copies cost, with the allocator's own overhead.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <vector>

#include "DeviceIo/DeviceIo.h"

namespace {

constexpr uint32_t kBenchType = 0x5000;

// Distinct entry sets of a family no run took before: each run, each
// repetition of one too, copies its sets afresh instead of finding the
// copies an earlier run left. The entries are never called: nothing
// enumerates or connects while the type is in its slot, so stand-in
// addresses serve.
std::vector<DevFuncList> freshEntrySets(size_t count) {
    static uintptr_t families = 0;
    const uintptr_t family = ++families;
    std::vector<DevFuncList> sets(count);
    for (size_t i = 0; i < count; ++i) {
        const uintptr_t address = (family << 40) | ((i + 1) << 4);
        sets[i].Reset = reinterpret_cast<DeviceIo_ResetFn>(address);
    }
    return sets;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// range(0): distinct entry sets taken in turn.
void BM_UserTypeAddDelete(benchmark::State& state) {
    const std::vector<DevFuncList> sets = freshEntrySets(static_cast<size_t>(state.range(0)));
    size_t next = 0;
    const size_t heapBefore = heapInUse();
    for (auto _ : state) {
        if (DeviceIo_AddUserDeviceType(kBenchType, &sets[next]) != 0 ||
            DeviceIo_DeleteUserDeviceType(kBenchType) != 0) {
            state.SkipWithError("add or delete failed");
            break;
        }
        next = next + 1 == sets.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Every set was added at least once; nothing else here keeps memory.
    const size_t heapAfter = heapInUse();
    const double kept = heapAfter > heapBefore ? static_cast<double>(heapAfter - heapBefore) : 0.0;
    state.counters["bytes_per_set"] = kept / static_cast<double>(sets.size());
}
// 100,000 cycles each, as one run: the distinct sets are all copied once.
BENCHMARK(BM_UserTypeAddDelete)
    ->ArgName("sets")
    ->Arg(1)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
