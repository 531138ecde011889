/*
 * Hands out prepared SCSI answers under one mutex, so a test thread can load or read the script
 * while an emulation thread runs commands.
 */
#include "sim/scsi/ScriptedTarget.h"

namespace scsisim {

void ScriptedTarget::Queue(ScsiResult result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(result));
}

void ScriptedTarget::SetDefault(ScsiResult result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = std::move(result);
}

void ScriptedTarget::SetEcho(bool echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echo = echo;
}

std::vector<ScsiCommand> ScriptedTarget::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void ScriptedTarget::ClearCommands() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
}

ScsiResult ScriptedTarget::Execute(const ScsiCommand& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(command);
    // Queued results win over echo, and echo covers only reads: with an empty queue a write still
    // gets the default.
    if (m_queue.empty() && m_echo && command.direction == Direction::FromDevice) return ScsiResult::Good(command.cdb);
    // The default is copied, so it serves any number of commands.
    if (m_queue.empty()) return m_default;
    ScsiResult next = std::move(m_queue.front());
    m_queue.pop_front();
    return next;
}

}  // namespace scsisim
