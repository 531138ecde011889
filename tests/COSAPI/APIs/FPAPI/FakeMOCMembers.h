// The match-on-chip module behind the HID report trains and behind the
// mass-storage vendor commands: the far side decodes each module frame
// (plain or under the session key) with the test-side codec, hands the
// command to the test's handler and frames the answer the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/APIs/FakeReportLink.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSAPI/Protocols/TestBytes.h"

namespace fake {

inline constexpr uint32_t kFakeHidModule = 103;
inline constexpr uint32_t kFakeDiskModule = 104;
inline const Bytes kKey = Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
inline const Bytes kIv(16, 0x3C);

// The module behind either transport: decodes each module frame (plain or
// under the session key), hands the command to the handler and frames its
// answer the same way.
class Module {
public:
    virtual ~Module() = default;
    virtual void* handle() const = 0;
    // Time-out of each command as the transport saw it.
    virtual std::vector<uint64_t> timeouts() const = 0;

    void setHandler(fake::Handler handler) { m_handler = std::move(handler); }
    void answer(Bytes payload) {
        m_handler = [payload](uint8_t, const Bytes&) { return payload; };
    }
    const std::vector<fake::Command>& commands() const { return m_commands; }
    std::string sent(size_t i) const {
        const fake::Command& c = m_commands.at(i);
        Bytes all{c.code};
        all.insert(all.end(), c.data.begin(), c.data.end());
        return ToHex(all);
    }
    std::vector<bool> encrypted;
    // Forgets what was sent so far.
    virtual void clear() {
        m_commands.clear();
        encrypted.clear();
    }

protected:
    // The reply frame to a module frame, or nothing for silence.
    Bytes frameAnswer(const Bytes& frame) {
        if (frame.size() < 10 || frame[0] != 0xEF || frame[1] != 0x01) return {};
        const size_t n = static_cast<size_t>(frame[6] << 8 | frame[7]);
        if (frame.size() != n + 10) return {};
        Bytes payload(frame.begin() + 8, frame.begin() + 8 + static_cast<long>(n));
        const uint16_t crc = sim::Crc16(payload.data(), n);
        if (frame[8 + n] != (crc >> 8) || frame[9 + n] != (crc & 0xFF)) return {};
        const bool cipher = (frame[5] & 1) != 0;
        encrypted.push_back(cipher);
        if (cipher) payload = sim::Sm4Cbc(kKey, kIv, payload, false);
        if (payload.empty()) return {};
        m_commands.push_back({payload[0], Bytes(payload.begin() + 1, payload.end()), 0});
        const Bytes reply = m_handler ? m_handler(payload[0], m_commands.back().data) : Bytes{0x00};
        if (reply.empty()) return {};
        return cipher ? sim::Frame(sim::Sm4Cbc(kKey, kIv, reply, true), 1) : sim::Frame(reply, 0);
    }

private:
    fake::Handler m_handler;
    std::vector<fake::Command> m_commands;
};

class HidModule : public Module {
public:
    HidModule() {
        link.setTrainHandler([this](const Bytes& train) { return frameAnswer(train); });
    }
    void* handle() const override { return link.handle(); }
    std::vector<uint64_t> timeouts() const override { return link.commandTimeouts(); }
    void clear() override {
        Module::clear();
        link.clear();
    }
    fake::ReportLink link{kFakeHidModule};
};

class DiskModule : public Module {
public:
    DiskModule() {
        link.setFrameHandler([this](const Bytes& frame) { return frameAnswer(frame); });
    }
    void* handle() const override { return link.handle(); }
    std::vector<uint64_t> timeouts() const override { return link.frameTimeouts(); }
    void clear() override {
        Module::clear();
        link.clear();
    }
    fake::DiskLink link{kFakeDiskModule};
};

}  // namespace fake
