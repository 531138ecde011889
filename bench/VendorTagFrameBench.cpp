// Vendor-tag framing of module commands at typical template sizes, and the
// cutting of a frame into cascade chunks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "APIs/BaseAPIEx/CascadeConfig.h"
#include "Protocols/CmdProtocal_WBFKey.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ProtocalParam_WBFKey.h"

namespace {

void BM_VendorTagRoundTrip(benchmark::State& state) {
    CmdProtocal_WBFKey protocol;
    ProtocalParam_WBFKey param;
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xA5);
    std::vector<uint8_t> frame(102400);
    CmdSet_SModule request;
    // The request is composed once, before the timed loop, so the passes measure wrapping and
    // unwrapping but not the building of the command.
    request.compose(0x0D, data.data(), data.size());
    CmdSet_SModule reply;
    reply.resetInData();
    for (auto _ : state) {
        // len carries the buffer's room into wrapCmd and then goes to unwrapCmd as the frame's
        // length, so each pass has to start it at the full size again.
        uint64_t len = frame.size();
        protocol.wrapCmd(nullptr, &param, &request, frame.data(), &len);
        reply.m_inDataLen = 102400;
        benchmark::DoNotOptimize(protocol.unwrapCmd(nullptr, &param, frame.data(), len, &reply));
    }
    // The rate counts the payload once per pass, although a pass both wraps and unwraps it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VendorTagRoundTrip)->Arg(16)->Arg(4096)->Arg(65000);

void BM_CascadeChunks(benchmark::State& state) {
    CascadeConfig config;
    // The frame is 7 bytes longer than the argument, 130 for 123, while the rate below counts the
    // argument alone.
    std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)) + 7, 0x3C);
    std::vector<std::vector<uint8_t>> chunks;
    for (auto _ : state) {
        config.init_cascade_data(frame.data(), frame.size(), &chunks);
        benchmark::DoNotOptimize(chunks.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CascadeChunks)->Arg(123)->Arg(4096);

}  // namespace
