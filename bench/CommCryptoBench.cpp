// Throughput of the block-cipher and digest helpers on frame-sized and bulk
// buffers.
#include <benchmark/benchmark.h>

#include <vector>

#include "DeviceIo/CommUtility/CommCrypto.h"

namespace {

// The buffers are built before the loop, so only the cipher call and the reset of its length are
// timed.
void BM_Sm4CbcEncrypt(benchmark::State& state) {
    const std::vector<unsigned char> key(16, 0x11);
    const std::vector<unsigned char> iv(16, 0x22);
    const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x33);
    // One 16-byte block more than the input, so a 64-byte input has 80 bytes of room for its
    // output.
    std::vector<unsigned char> out(in.size() + 16);
    for (auto _ : state) {
        // Passed by address, so each pass sets the full capacity again and a length written back
        // cannot carry over.
        uint32_t len = static_cast<uint32_t>(out.size());
        benchmark::DoNotOptimize(CommUtil_sm4_cbc(key.data(), iv.data(), in.data(),
                                                  static_cast<uint32_t>(in.size()), out.data(), &len, 1, 1));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm4CbcEncrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Aes256CbcEncrypt(benchmark::State& state) {
    const std::vector<unsigned char> key(32, 0x11);
    const std::vector<unsigned char> iv(16, 0x22);
    const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x33);
    // Exactly the input's size, with no spare block as in the SM4 run; both sizes registered below
    // are whole 16-byte blocks (512 is 32 of them).
    std::vector<unsigned char> out(in.size());
    for (auto _ : state) {
        uint32_t len = static_cast<uint32_t>(out.size());
        benchmark::DoNotOptimize(CommUtil_aes256_cbc(key.data(), iv.data(), in.data(),
                                                     static_cast<uint32_t>(in.size()), out.data(), &len, 0, 1));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Aes256CbcEncrypt)->Arg(512)->Arg(1 << 20);

void BM_Sha256(benchmark::State& state) {
    const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)), 0x44);
    unsigned char out[32];
    for (auto _ : state) {
        // The capacity, 32 bytes, is restored before each call for the same reason as in the
        // cipher runs.
        uint32_t len = sizeof(out);
        benchmark::DoNotOptimize(CommUtil_sha256(in.data(), static_cast<uint32_t>(in.size()), out, &len));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1 << 20);

}  // namespace
