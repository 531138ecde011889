// Host CPU of a firmware download of a 247,072-byte image through the library
// to the simulated module's loader on an emulated USB bus, against the time
// the image's bytes take on a full-speed USB link (12 Mbit/s).
//
// The download runs on the calling thread (block walk, sums, APDUs, frames,
// synchronous bulk transfers through libusb); its CPU time is that thread's
// CPU clock across COSAPI_FPModule_UpdateCOS. The emulated device answers on
// the testbed's own threads, which are not counted; the preload's hand-over
// of each transfer to them is, so the figure is on the high side of what a
// real module costs the host.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "COSAPI.h"
#include "COSCommon.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kImageBytes = 247072;
constexpr double kFullSpeedBitsPerSecond = 12e6;
constexpr _COSAPI_COSTYPE kLoaderCOSType = 204;
constexpr const char* kImageVersion = "V1.0.9_02|";

// A synthetic image in the loader's format (raw bytes sent in blocks) with a
// version text inside, as the module's images carry one.
std::vector<uint8_t> SyntheticImage() {
    std::vector<uint8_t> image(kImageBytes);
    uint32_t x = 0x7081u;
    for (uint8_t& byte : image) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 16);
    }
    std::memcpy(image.data() + 0x200, kImageVersion, std::strlen(kImageVersion));
    return image;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One module in its loader on a fresh testbed, connected through the library.
class LoaderOnTheBus {
public:
    LoaderOnTheBus() {
        m_testbed = std::make_unique<usbsim::Testbed>();
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        config.startInLoader = true;
        m_engine = std::make_unique<modulesim::ModuleEngine>(config);
        m_usb = std::make_unique<modulesim::UsbModule>(*m_testbed, *m_engine);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (m_ctx == nullptr && std::chrono::steady_clock::now() < deadline) {
            size_t count = 0;
            if (COSAPI_EnumDevice(nullptr, nullptr, &count) == OK && count != 0) {
                std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
                if (COSAPI_EnumDevice(nullptr, elements.data(), &count) == OK) {
                    for (size_t i = 0; i < count && m_ctx == nullptr; ++i) {
                        if (elements[i].cosType == kLoaderCOSType && m_usb->pathName() == elements[i].devName)
                            COSAPI_Connect(&elements[i], nullptr, &m_ctx);
                    }
                }
            }
            if (m_ctx == nullptr) std::this_thread::sleep_for(20ms);
        }
        // The module restarts in its new firmware only after the host let go.
        m_usb->holdRestarts(true);
    }
    ~LoaderOnTheBus() {
        if (m_ctx != nullptr) COSAPI_DisConnect(m_ctx, nullptr);
        m_usb->holdRestarts(false);
        m_usb.reset();
        m_engine.reset();
        m_testbed.reset();
    }
    _COSAPIContext* context() const { return m_ctx; }
    bool installed() const { return m_engine->firmwareVersion() == kImageVersion; }

private:
    std::unique_ptr<usbsim::Testbed> m_testbed;
    std::unique_ptr<modulesim::ModuleEngine> m_engine;
    std::unique_ptr<modulesim::UsbModule> m_usb;
    _COSAPIContext* m_ctx = nullptr;
};

void BM_FirmwareDownload(benchmark::State& state) {
    const std::vector<uint8_t> image = SyntheticImage();
    for (auto _ : state) {
        state.PauseTiming();
        auto loader = std::make_unique<LoaderOnTheBus>();
        state.ResumeTiming();
        if (loader->context() == nullptr) {
            state.SkipWithError("the simulated loader was not found on the emulated bus");
            break;
        }
        const double before = ThreadCpuSeconds();
        const uint32_t rc =
            COSAPI_FPModule_UpdateCOS(loader->context(), nullptr, image.data(), image.size(), nullptr, nullptr);
        const double cpu = ThreadCpuSeconds() - before;
        state.SetIterationTime(cpu);
        if (rc != OK || !loader->installed()) {
            state.SkipWithError("the download did not install the image");
            break;
        }
        state.PauseTiming();
        loader.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_FirmwareDownload)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchratio::Ratio ratio;
    ratio.label = "host CPU of a 247,072-byte download / its bytes at 12 Mbit/s";
    ratio.subject = "BM_FirmwareDownload/iterations:5/manual_time";
    ratio.referenceSeconds = static_cast<double>(kImageBytes) * 8 / kFullSpeedBitsPerSecond;
    ratio.target = 0.1;
    ratio.realTime = true;  // the manual time is the thread's CPU time
    return benchratio::runWithRatios(argc, argv, {ratio});
}
