/*
 * Plays a script on its own thread, pairing each request frame read from the port with the next
 * scripted answer. A request that stays away ends the script early.
 */
#include "sim/module/tty/ScriptedLine.h"

#include "sim/module/ModuleFrame.h"

namespace modulesim {

Bytes lineFrame(const Bytes& payload, uint8_t flag)
{
    return ModuleFrame::build(payload, (flag & 0x01) != 0);
}

Bytes lineReply(uint8_t status, const Bytes& data)
{
    Bytes payload = {status};
    payload.insert(payload.end(), data.begin(), data.end());
    return lineFrame(payload);
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void ScriptedLine::start(Script script)
{
    m_script = std::move(script);
    m_thread = std::thread([this] { run(); });
}

const std::vector<Bytes>& ScriptedLine::finish()
{
    // The thread fills the request list without a lock, so it must have ended before the list is
    // handed out.
    if (m_thread.joinable()) m_thread.join();
    return m_requests;
}

Bytes ScriptedLine::readFrame(const simtty::TtyPort& port, int timeoutMs)
{
    Bytes head = port.readFromHost(ModuleFrame::kHeadBytes, timeoutMs);
    if (head.size() < ModuleFrame::kHeadBytes) return {};
    // Offset 6 holds the payload length; a one-byte payload leaves three bytes to read, CRC
    // included.
    const size_t n = readU16(head.data() + 6);
    return concat(head, port.readFromHost(n + 2, timeoutMs));
}

void ScriptedLine::run()
{
    for (const auto& answer : m_script) {
        Bytes request = readFrame(m_port, kRequestWaitMs);
        if (request.empty()) return;
        m_requests.push_back(std::move(request));
        if (answer) m_port.writeToHost(*answer);
    }
}

}  // namespace modulesim
