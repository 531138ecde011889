// A simulated module behind its vendor-tag adapter, driven byte for byte as
// the host would drive it over bulk transfers.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "HostSide.h"
#include "sim/ByteJoin.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/VendorTagAdapter.h"

struct ModuleHarness {
    explicit ModuleHarness(modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081())
        : engine(std::move(config)), adapter(engine)
    {
        adapter.setSwitchListener([this](modulesim::ModuleMode mode) { switches.push_back(mode); });
    }

    // One OUT transfer, then one IN transfer; nothing when the module stays silent.
    std::optional<modulesim::Bytes> transfer(const modulesim::Bytes& out)
    {
        adapter.writeOut(out);
        return adapter.readIn(102400);
    }

    // A plain module command; the reply payload (status first) or nothing.
    std::optional<modulesim::Bytes> command(uint8_t code, const modulesim::Bytes& data = {})
    {
        auto reply = transfer(hostside::vendorFrame(hostside::moduleFrame(simbytes::Joined({code}, data))));
        if (!reply) return std::nullopt;
        hostside::Reply parsed = hostside::readModuleReply(*reply);
        if (!parsed.ok || parsed.encrypted) return std::nullopt;
        return parsed.payload;
    }

    // An encrypted module command under the session key and IV; the
    // decrypted reply payload, or nothing.
    std::optional<modulesim::Bytes> secureCommand(const modulesim::Bytes& key, const modulesim::Bytes& iv, uint8_t code,
                                                  const modulesim::Bytes& data = {})
    {
        auto sealed = hostside::sm4Cbc(key, iv, simbytes::Joined({code}, data), true);
        auto reply = transfer(hostside::vendorFrame(hostside::moduleFrame(*sealed, true)));
        if (!reply) return std::nullopt;
        hostside::Reply parsed = hostside::readModuleReply(*reply);
        if (!parsed.ok || !parsed.encrypted) return std::nullopt;
        return hostside::sm4Cbc(key, iv, parsed.payload, false);
    }

    hostside::ApduReply apdu(const modulesim::Bytes& bytes)
    {
        auto reply = transfer(hostside::vendorFrame(bytes));
        return reply ? hostside::readApduReply(*reply) : hostside::ApduReply{};
    }

    modulesim::ModuleEngine engine;
    modulesim::VendorTagAdapter adapter;
    std::vector<modulesim::ModuleMode> switches;
};
