// A module on the far side of an emulated serial line, written from the
// module frame's wire format: EF 01 FF FF, 00, flag, length (BE16), payload,
// CRC-16/KERMIT of the payload (high byte first). It reads each request
// frame the host writes and answers it from a script: bytes to send back, or
// silence.
#pragma once

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "sim/tty/TtyPort.h"

namespace simmodule {

using Bytes = std::vector<uint8_t>;

// CRC-16/KERMIT, bit by bit: reflected polynomial 0x1021, initial 0.
inline uint16_t crcKermit(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

inline Bytes frame(const Bytes& payload, uint8_t flag = 0x00) {
    Bytes out;
    out.reserve(payload.size() + 10);
    for (uint8_t byte : {uint8_t{0xEF}, uint8_t{0x01}, uint8_t{0xFF}, uint8_t{0xFF}, uint8_t{0x00}, flag,
                         static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())}) {
        out.push_back(byte);
    }
    // Byte by byte: g++ 12 at -O2 misreads a vector insert here as out of bounds.
    for (uint8_t byte : payload) out.push_back(byte);
    const uint16_t crc = crcKermit(payload);
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

// A module reply: status byte, then data.
inline Bytes reply(uint8_t status, const Bytes& data = {}) {
    Bytes payload = {status};
    payload.insert(payload.end(), data.begin(), data.end());
    return frame(payload);
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One scripted answer per request; nullopt stays silent.
using Script = std::vector<std::optional<Bytes>>;

class SerialModule {
public:
    explicit SerialModule(const simtty::TtyPort& port) : m_port(port) {}
    ~SerialModule() { finish(); }

    void start(Script script) {
        m_script = std::move(script);
        m_thread = std::thread([this] { run(); });
    }

    // Waits until every scripted request came (or none came for a while)
    // and returns the request frames read.
    const std::vector<Bytes>& finish() {
        if (m_thread.joinable()) m_thread.join();
        return m_requests;
    }

    // Reads one request frame; empty when none comes in time.
    static Bytes readFrame(const simtty::TtyPort& port, int timeoutMs) {
        Bytes head = port.readFromHost(8, timeoutMs);
        if (head.size() < 8) return {};
        const size_t n = (static_cast<size_t>(head[6]) << 8) | head[7];
        const Bytes rest = port.readFromHost(n + 2, timeoutMs);
        return concat(head, rest);
    }

private:
    static constexpr int kRequestWaitMs = 3000;

    void run() {
        for (const auto& answer : m_script) {
            Bytes request = readFrame(m_port, kRequestWaitMs);
            if (request.empty()) return;
            m_requests.push_back(std::move(request));
            if (answer) m_port.writeToHost(*answer);
        }
    }

    const simtty::TtyPort& m_port;
    Script m_script;
    std::vector<Bytes> m_requests;
    std::thread m_thread;
};

}  // namespace simmodule
