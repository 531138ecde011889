// Host CPU of a firmware download of a 247,072-byte image through the library
// to the simulated module's loader, against the time the image's bytes take
// on a full-speed USB link (12 Mbit/s). Two measures:
//
// - Over the emulated USB bus: the thread CPU clock across
//   COSAPI_FPModule_UpdateCOS. The download runs on the calling thread
//   (block walk, sums, APDUs, frames, synchronous bulk transfers through
//   libusb); the emulated device answers on the testbed's threads, which are
//   not counted, but the umockdev preload's hand-over of every usbdevfs
//   request to them over a socket is, so this is far above what a real
//   module costs the host.
// - The library alone: the loader's device management and exchange over a
//   transport registered as a user device type that hands each frame to the
//   simulated loader in the same thread; the CPU spent inside that transport
//   (the simulator's work) is measured and taken off.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFFPLoader2.h"
#include "BenchRatio.h"
#include "COSAPI.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceContext.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "sim/module/VendorTagAdapter.h"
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
        // The library also lists serial ports: an empty tty class, not none.
        std::filesystem::create_directories(m_testbed->RootDir() + "/sys/class/tty");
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

// The simulated loader behind a transport of the dispatch's user device
// types, in the calling thread.
class directLoaderLink {
public:
    static constexpr _DEV_DEVTYPE kDevType = 89;  // a type the catalogue has no row for
    static constexpr const char* kPath = "bench-loader/0";

    directLoaderLink() : m_engine(loaderConfig()), m_adapter(m_engine) {
        s_link = this;
        if (DeviceIo_AddUserDeviceType(kDevType, &kFuncs) != DeviceIoRet::OK) return;
        m_installed = true;
        DeviceIoEnumRecord record{};
        record.devType = kDevType;
        std::strncpy(record.path, kPath, sizeof record.path - 1);
        if (DeviceIo_Connect_Ex(&record, nullptr, &m_handle) != DeviceIoRet::OK) m_handle = nullptr;
    }
    ~directLoaderLink() {
        if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        if (m_installed) DeviceIo_DeleteUserDeviceType(kDevType);
        s_link = nullptr;
    }
    DeviceIoHandle* handle() const { return m_handle; }
    double simulatorSeconds() const { return m_simulatorSeconds; }
    bool installed() const { return m_engine.firmwareVersion() == kImageVersion; }

private:
    static modulesim::ModuleConfig loaderConfig() {
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        config.startInLoader = true;
        return config;
    }
    static uint32_t enumerate(void*, char*, uint32_t*, uint32_t*) { return DeviceIoRet::ENUM_FAIL; }
    static uint32_t connect(const char*, const _cosDeviceContext*, void** transport) {
        *transport = s_link;
        return DeviceIoRet::OK;
    }
    static uint32_t disconnect(void*, const _deviceContext*) { return DeviceIoRet::OK; }
    static uint32_t sendCmd(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                            unsigned char* out, uint32_t* outLen) {
        auto* link = static_cast<directLoaderLink*>(transport);
        const double before = ThreadCpuSeconds();
        const uint32_t rc = link->exchange(ctx, in, inLen, out, outLen);
        link->m_simulatorSeconds += ThreadCpuSeconds() - before;
        return rc;
    }
    uint32_t exchange(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                      uint32_t* outLen) {
        const uint32_t mode = ctx != nullptr ? ctx->mode : 0;
        if (mode != kDevCtxModeReadOnly) m_adapter.writeOut(modulesim::Bytes(in, in + inLen));
        if (mode == kDevCtxModeWriteOnly) return DeviceIoRet::OK;
        if (out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
        std::optional<modulesim::Bytes> answer = m_adapter.readIn(*outLen);
        if (!answer) return DeviceIoRet::TIMEOUT;
        if (answer->size() > *outLen) return DeviceIoRet::BUFFER_TOO_SMALL;
        std::memcpy(out, answer->data(), answer->size());
        *outLen = static_cast<uint32_t>(answer->size());
        return DeviceIoRet::OK;
    }

    static inline directLoaderLink* s_link = nullptr;
    static constexpr DevFuncList kFuncs{enumerate, connect, disconnect, sendCmd, nullptr};
    modulesim::ModuleEngine m_engine;
    modulesim::VendorTagAdapter m_adapter;
    DeviceIoHandle* m_handle = nullptr;
    bool m_installed = false;
    double m_simulatorSeconds = 0;
};

void BM_FirmwareDownloadLibraryAlone(benchmark::State& state) {
    const std::vector<uint8_t> image = SyntheticImage();
    for (auto _ : state) {
        state.PauseTiming();
        auto link = std::make_unique<directLoaderLink>();
        BaseAPIEx_WBFKey exchange(0);  // no pause after each phase
        DevAPI_WBFFPLoader2 loader(&exchange);
        state.ResumeTiming();
        if (link->handle() == nullptr) {
            state.SkipWithError("the direct link could not be set up");
            break;
        }
        const double before = ThreadCpuSeconds();
        const uint32_t rc = loader.updateCOS(link->handle(), nullptr, image.data(), image.size(), nullptr, nullptr,
                                             COS_TARGET_FPMODULE);
        const double cpu = ThreadCpuSeconds() - before - link->simulatorSeconds();
        state.SetIterationTime(cpu);
        if (rc != OK || !link->installed()) {
            state.SkipWithError("the download did not install the image");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_FirmwareDownloadLibraryAlone)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const double linkSeconds = static_cast<double>(kImageBytes) * 8 / kFullSpeedBitsPerSecond;
    benchratio::Ratio alone;
    alone.label = "247,072-byte download, library alone / 12 Mbit/s";
    alone.subject = "BM_FirmwareDownloadLibraryAlone/iterations:20/manual_time";
    alone.referenceSeconds = linkSeconds;
    alone.target = 0.1;
    alone.realTime = true;  // the manual time is the thread's CPU time
    benchratio::Ratio emulated = alone;
    emulated.label = "same, over the emulated USB bus (umockdev) / 12 Mbit/s";
    emulated.subject = "BM_FirmwareDownload/iterations:5/manual_time";
    emulated.target = 0;  // the emulation's own cost dominates: reported only
    return benchratio::runWithRatios(argc, argv, {alone, emulated});
}
