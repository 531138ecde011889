// A simulated module on the far side of the real transport dispatch: a fake
// transport, registered as a user device type, hands every bulk write to the
// simulator's vendor-tag adapter and every read back from it. The library's
// exchange, frames and ciphers run unchanged above it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "DeviceIo/DeviceIo.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/VendorTagAdapter.h"

class SimModuleLink {
public:
    // A device type the catalogue has no row for.
    static constexpr _DEV_DEVTYPE kDevType = 88;
    static constexpr const char* kPath = "sim-module/0";

    explicit SimModuleLink(modulesim::ModuleConfig config);
    ~SimModuleLink();

    SimModuleLink(const SimModuleLink&) = delete;
    SimModuleLink& operator=(const SimModuleLink&) = delete;

    // Registers the fake transport; the link must be the only one alive.
    bool install();
    // A connection through DeviceIo_Connect_Ex; closed by the destructor.
    DeviceIoHandle* connect();

    modulesim::ModuleEngine& engine() { return m_engine; }

    // Changes the bytes of each bulk write before the module sees them.
    std::function<void(modulesim::Bytes&)> outFilter;
    // Answers a write in the module's place when it gives a body: the test
    // plays a reply the simulated module would never send.
    std::function<std::optional<modulesim::Bytes>(const modulesim::Bytes& body)> answerOverride;
    // Bulk writes fail with this transport code when nonzero; each one
    // failed so is counted.
    uint32_t failWrites = 0;
    size_t failedWrites = 0;
    // Bulk writes and reads the transport has carried.
    size_t writes = 0;
    size_t reads = 0;

    // Transport entry points.
    uint32_t sendCmd(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                     uint32_t* outLen);

private:
    modulesim::ModuleEngine m_engine;
    modulesim::VendorTagAdapter m_adapter;
    std::deque<modulesim::Bytes> m_overridden;
    DeviceIoHandle* m_handle = nullptr;
    bool m_installed = false;
};
