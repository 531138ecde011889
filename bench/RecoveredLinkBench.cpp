// Wall time of one module command, the firmware version with its short
// reply, through the library's exchange and real transport over libusb to
// the simulated module on the emulated USB bus: on a connection whose device
// never failed, against the same command on a connection whose device once
// owed an answer (one command's answer came after the caller's 200 ms
// time-out; the next command dropped it and got its own answer). On the
// vendor-class pipes and on the HID report trains, the links whose frames
// carry no tag: once a connection's device has owed an answer, each later
// command on it first drops what already waits with one read of 5 ms,
// while a connection whose device never failed pays nothing.
//
// The fault and the recovery are played before the timed loop. Both rows of
// a pair include the umockdev preload's hand-over of every usbdevfs request
// to the simulated module; "in_reads" counts the IN transfers the device saw
// per command (answered or given up): one more on a recovered row, the read
// that finds nothing waiting.
//
// Every read takes and wipes a receive block of 100 KB. Left to itself, the
// allocator gives such a block back to the system on free or not, depending
// on how the heap lies after what ran before (earlier rows, the fault): a
// block given back is faulted in again on the next read, several
// milliseconds per command here, which would swamp the difference measured.
// The allocator's thresholds are fixed before the first row, the same for
// all.
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "COSAPI/lateanswers/UsbLinks.h"
#include "COSCommon.h"
#include "sim/usb/UsbSimDevice.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kCallerTimeoutMs = 200;
// The late answer comes after the caller gave up and within the window the
// failure gives it (twice the caller's time-out), so the next command waits
// for it and drops it.
constexpr auto kLateBy = 300ms;
constexpr uint8_t kFirmwareVersion = 0xA9;
// The command whose answer comes late: another reply than the measured
// command's, so a late answer handed to it shows.
constexpr uint8_t kProductInfo = 0xA7;
constexpr int kIterations = 60;
// Each row runs in repetitions, the repetitions of all rows in a random
// order, so that both rows of a pair meet the same load of the machine; a
// pair compares the medians.
constexpr int kRepetitions = 7;
constexpr const char* kInterleaving = "--benchmark_enable_random_interleaving=true";
// Blocks up to this size come from the heap, and the heap keeps up to this
// much free memory at its top.
constexpr int kMmapThresholdBytes = 4 << 20;
constexpr int kTrimThresholdBytes = 64 << 20;

enum class History { Healthy, Recovered };

void AnswerNextLate(lateanswers::VendorModuleLink& link) { link.usb().answerNextLate(kLateBy); }
void AnswerNextLate(lateanswers::HidModuleLink& link) { link.module().reports().answerNextLate(kLateBy); }

int InReads(usbsim::Device& device) {
    const usbsim::DeviceCounters counters = device.Counters();
    return counters.inServed + counters.discards;
}

// Brings the connection to its history and takes the measured command's
// own reply; what went wrong, or null.
template <typename Link>
const char* Prepare(Link& link, History history, Bytes* own) {
    if (!link.connected()) return "the simulated module was not found on the emulated bus";
    // A connection's first command drops what already waits: not measured.
    Bytes other;
    if (link.sendCommand(kProductInfo, &other) != OK) return "the first command failed";
    if (link.sendCommand(kFirmwareVersion, own) != OK || *own == other) return "the firmware version failed";
    if (history == History::Healthy) return nullptr;
    AnswerNextLate(link);
    Bytes reply;
    if (link.sendCommand(kProductInfo, &reply) != DEV_TIMEOUT) return "the answer did not come late";
    if (link.sendCommand(kFirmwareVersion, &reply) != OK || reply != *own)
        return "the command after the late answer did not get its own";
    return nullptr;
}

template <typename Link>
void FirmwareVersion(benchmark::State& state, History history, uint8_t address) {
    Link link(kCallerTimeoutMs, address);
    Bytes own;
    if (const char* failed = Prepare(link, history, &own)) state.SkipWithError(failed);
    const int readsBefore = InReads(link.device());
    Bytes reply;
    for (auto _ : state) {
        reply.clear();
        if (link.sendCommand(kFirmwareVersion, &reply) != OK || reply != own) {
            state.SkipWithError("the firmware version did not come back");
            break;
        }
    }
    if (state.iterations() != 0)
        state.counters["in_reads"] =
            static_cast<double>(InReads(link.device()) - readsBefore) / static_cast<double>(state.iterations());
}

// Each row's module sits at a bus address of its own: what one row's
// device owed reaches no other row.
void BM_VendorClass(benchmark::State& state, History history, uint8_t address) {
    FirmwareVersion<lateanswers::VendorModuleLink>(state, history, address);
}
void BM_Hid(benchmark::State& state, History history, uint8_t address) {
    FirmwareVersion<lateanswers::HidModuleLink>(state, history, address);
}
BENCHMARK_CAPTURE(BM_VendorClass, healthy, History::Healthy, 2)
    ->Iterations(kIterations)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VendorClass, recovered, History::Recovered, 3)
    ->Iterations(kIterations)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Hid, healthy, History::Healthy, 4)
    ->Iterations(kIterations)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Hid, recovered, History::Recovered, 5)
    ->Iterations(kIterations)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::string RunName(const char* link, const char* history) {
    return std::string(link) + "/" + history + "/iterations:" + std::to_string(kIterations) +
           "/repeats:" + std::to_string(kRepetitions) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
    // An allocator of its own (a sanitizer's) ignores this: the rows are
    // still measured, with a note.
    if (mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes) != 1 || mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes) != 1)
        std::fprintf(stderr, "note: the allocator's thresholds could not be fixed; rows may depend on the heap\n");
    std::vector<benchratio::Ratio> ratios;
    for (const auto& [link, label] : {std::pair{"BM_VendorClass", "vendor-class"}, std::pair{"BM_Hid", "HID"}}) {
        benchratio::Ratio ratio;
        ratio.label = std::string("firmware version, ") + label + ": recovered / healthy";
        ratio.subject = RunName(link, "recovered");
        ratio.baseline = RunName(link, "healthy");
        ratio.realTime = true;  // the cost is a wait, not CPU
        ratios.push_back(ratio);
    }
    // Interleaving unless the command line says otherwise (its flag comes later and wins).
    std::vector<char*> args(argv, argv + argc);
    std::string interleaving = kInterleaving;
    args.insert(args.begin() + 1, interleaving.data());
    args.push_back(nullptr);
    return benchratio::runWithRatios(argc + 1, args.data(), ratios);
}
