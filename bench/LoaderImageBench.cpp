// Host CPU of the line loaders' image walk (the whole check, then one decode
// per line handed to a sender that takes it at once), over images from 32 KiB
// to 4 MiB of 64-byte lines. The cost must grow with the image, not with its
// square: the fitted complexity is printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "APIs/DevAPI/LoaderProgress.h"
#include "APIs/DevAPI/loaders/LoaderWalk.h"

namespace {

constexpr size_t kLineBytes = 64;

// Lines of kLineBytes bytes as hex digits, every second one ended CR LF, up
// to about textBytes characters.
std::vector<uint8_t> HexText(size_t textBytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::vector<uint8_t> text;
    text.reserve(textBytes + 2 * kLineBytes + 2);
    uint32_t x = 0x7081u;
    for (size_t line = 0; text.size() < textBytes; ++line) {
        for (size_t i = 0; i < kLineBytes; ++i) {
            x = x * 1103515245u + 12345u;
            const uint8_t byte = static_cast<uint8_t>(x >> 16);
            text.push_back(static_cast<uint8_t>(kDigits[byte >> 4]));
            text.push_back(static_cast<uint8_t>(kDigits[byte & 0x0F]));
        }
        if (line % 2 == 1) text.push_back(0x0D);
        text.push_back(0x0A);
    }
    return text;
}

void BM_HexLineWalk(benchmark::State& state) {
    const std::vector<uint8_t> text = HexText(static_cast<size_t>(state.range(0)));
    const LoaderProgress progress(nullptr, nullptr);
    size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        const uint32_t rc = LoaderWalk_Lines(
            text.data(), text.size(), progress, [](const uint8_t*, size_t) { return uint32_t{0}; },
            [&](const uint8_t* line, size_t size) {
                benchmark::DoNotOptimize(line[size - 1]);
                ++lines;
                return uint32_t{0};
            });
        if (rc != 0) {
            state.SkipWithError("the walk refused the image");
            break;
        }
    }
    state.SetComplexityN(static_cast<int64_t>(text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_HexLineWalk)->RangeMultiplier(4)->Range(32 << 10, 4 << 20)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
