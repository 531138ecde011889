// A SCSI target that answers from a script: queued results in order, then
// a default one; it records every command it took.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "sim/scsi/ScsiTarget.h"

namespace scsisim {

class ScriptedTarget : public ScsiTarget {
public:
    void Queue(ScsiResult result);
    // The answer once the queue is empty (GOOD without data unless set).
    void SetDefault(ScsiResult result);
    // Once the queue is empty, every read is answered with its own command
    // block, so that each reply names the command it belongs to.
    void SetEcho(bool echo);
    std::vector<ScsiCommand> Commands() const;
    void ClearCommands();

    ScsiResult Execute(const ScsiCommand& command) override;

private:
    mutable std::mutex m_mutex;
    std::deque<ScsiResult> m_queue;
    ScsiResult m_default;
    bool m_echo = false;
    std::vector<ScsiCommand> m_commands;
};

}  // namespace scsisim
