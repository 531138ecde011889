// A module on the far side of an emulated serial line that answers from a
// script rather than from the module engine: for each request frame the host
// writes, the bytes to send back (any bytes, well-formed or not) or silence.
// Tests of the serial exchange use it to put exact byte sequences on the line.
#pragma once

#include <optional>
#include <thread>
#include <vector>

#include "sim/module/Bytes.h"
#include "sim/tty/TtyPort.h"

namespace modulesim {

// A module frame as it travels on the line; flag 01 marks an encrypted
// payload.
Bytes lineFrame(const Bytes& payload, uint8_t flag = 0x00);
// A module reply frame: status byte, then data.
Bytes lineReply(uint8_t status, const Bytes& data = {});
Bytes concat(Bytes a, const Bytes& b);

// One scripted answer per request; nullopt stays silent.
using Script = std::vector<std::optional<Bytes>>;

class ScriptedLine {
public:
    explicit ScriptedLine(const simtty::TtyPort& port) : m_port(port) {}
    ~ScriptedLine() { finish(); }
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    void start(Script script);
    // Waits until every scripted request came (or none came for a while)
    // and returns the request frames read.
    const std::vector<Bytes>& finish();

    // Reads one request frame; empty when none comes in time.
    static Bytes readFrame(const simtty::TtyPort& port, int timeoutMs);

private:
    // Longer than a try and the wait for its owed answer (three caller's
    // time-outs) in any test.
    static constexpr int kRequestWaitMs = 10000;
    void run();

    const simtty::TtyPort& m_port;
    Script m_script;
    std::vector<Bytes> m_requests;
    std::thread m_thread;
};

}  // namespace modulesim
