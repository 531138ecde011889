// Host CPU of one small module command, the firmware version with its short
// reply, through the library's exchange and real transport over libusb to
// the simulated module on the emulated USB bus: on the vendor-class pipes and
// on the HID report trains.
//
// The figure is the CPU time of the calling thread per command (Google
// Benchmark's default CPU timer), not wall time: the simulated module answers
// on threads of its own, and the wait for it costs the caller no CPU. What
// remains is what the library spends around the transfer (settings copy,
// frame buffers, wrap, unwrap, libusb and the umockdev preload's hand-over of
// each usbdevfs request). The allocator is left as it comes, as in the
// daemon.
//
// Beside the CPU figure it reports the calling thread's minor page faults
// per command (minflt/cmd): the CPU figure depends on the heap's state, since
// where glibc hands a freed frame buffer back to the kernel and takes it
// again at the next command, every command pays the faults of bringing it in.
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "COSAPI/lateanswers/UsbLinks.h"
#include "COSCommon.h"

namespace {

constexpr uint64_t kCallerTimeoutMs = 1000;
constexpr uint8_t kFirmwareVersion = 0xA9;
constexpr int kIterations = 200;
constexpr int kRepetitions = 5;

// The calling thread's, as the CPU timer is.
bool MinorFaults(long* out) {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return false;
    *out = usage.ru_minflt;
    return true;
}

template <typename Link>
void FirmwareVersion(benchmark::State& state, uint8_t address) {
    Link link(kCallerTimeoutMs, address);
    if (!link.connected()) {
        state.SkipWithError("the simulated module was not found on the emulated bus");
        return;
    }
    // A connection's first command drops what already waits: not measured.
    std::vector<uint8_t> own;
    if (link.sendCommand(kFirmwareVersion, &own) != OK) {
        state.SkipWithError("the first command failed");
        return;
    }
    std::vector<uint8_t> reply;
    long faultsBefore = 0;
    if (!MinorFaults(&faultsBefore)) {
        state.SkipWithError("getrusage failed");
        return;
    }
    for (auto _ : state) {
        reply.clear();
        if (link.sendCommand(kFirmwareVersion, &reply) != OK || reply != own) {
            state.SkipWithError("the firmware version did not come back");
            break;
        }
    }
    if (state.error_occurred()) return;
    long faultsAfter = 0;
    if (!MinorFaults(&faultsAfter)) {
        state.SkipWithError("getrusage failed");
        return;
    }
    state.counters["minflt/cmd"] =
        static_cast<double>(faultsAfter - faultsBefore) / static_cast<double>(state.iterations());
}

// Each row's module sits at a bus address of its own.
void BM_CommandCpu_VendorClass(benchmark::State& state) {
    FirmwareVersion<lateanswers::VendorModuleLink>(state, 2);
}
void BM_CommandCpu_Hid(benchmark::State& state) { FirmwareVersion<lateanswers::HidModuleLink>(state, 3); }
BENCHMARK(BM_CommandCpu_VendorClass)
    ->Iterations(kIterations)->Repetitions(kRepetitions)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandCpu_Hid)
    ->Iterations(kIterations)->Repetitions(kRepetitions)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);

}  // namespace
