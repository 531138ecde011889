// Throughput of the module-frame CRC and of a plain and an encrypted
// module-frame round trip at typical template sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/Crc16Kermit.h"
#include "Protocols/ModuleFrame.h"

namespace {

void BM_Crc16(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(crc16_calc(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(16)->Arg(1024)->Arg(65535);

// Wraps one request and unwraps the same frame in each pass; the second argument decides whether
// both calls get the crypt parameters or null, for a plain frame.
void BM_FrameRoundTrip(benchmark::State& state) {
    const bool encrypted = state.range(1) != 0;
    CmdCryptParam crypt;
    crypt.allocateBuffers();
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    crypt.setKey(key, sizeof(key));
    crypt.setIv(key, sizeof(key));
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xA5);
    std::vector<uint8_t> frame(102400);
    CmdSet_SModule request;
    request.compose(0x0D, data.data(), data.size());
    CmdSet_SModule reply;
    reply.resetInData();
    for (auto _ : state) {
        // Goes in as the buffer's capacity and is then handed to unwrapSModule as the frame's
        // length, so it must start afresh in each pass.
        uint64_t len = frame.size();
        ModuleFrame::wrapSModule(encrypted ? &crypt : nullptr, &request, frame.data(), &len);
        // The reply is reused across passes, so its length field is put back to 102400 before each
        // unwrap.
        reply.m_inDataLen = 102400;
        benchmark::DoNotOptimize(ModuleFrame::unwrapSModule(encrypted ? &crypt : nullptr, frame.data(), len, &reply,
                                                            ModuleFrameCrcAt::FrameEnd));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Pairs of data size and encryption flag: 512 bytes run both ways, so those two rows differ only
// by the encryption.
BENCHMARK(BM_FrameRoundTrip)->Args({0, 0})->Args({512, 0})->Args({512, 1})->Args({8192, 1});

}  // namespace
