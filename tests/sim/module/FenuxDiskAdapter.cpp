/*
 * Splits each exchange with the engine into two SCSI commands. The write phase runs the engine and
 * keeps its answer in m_answer, and the read phase hands that answer out once. The mutex guards
 * the answer and the list of read lengths, not the engine call.
 */
#include "sim/module/FenuxDiskAdapter.h"

#include <openssl/crypto.h>

namespace modulesim {

namespace {

constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kInvalidCommand = 0x20;
constexpr uint8_t kCommandSequenceError = 0x2C;

}  // namespace

FenuxDiskAdapter::FenuxDiskAdapter(ModuleEngine& engine) : m_engine(engine) {}

std::vector<size_t> FenuxDiskAdapter::readLengths() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readLengths;
}

scsisim::ScsiResult FenuxDiskAdapter::Execute(const scsisim::ScsiCommand& command) {
    const bool vendor = command.cdb.size() >= 2 && command.cdb[0] == kVendorCommand;
    if (vendor && command.cdb[1] == kWritePhase && command.direction == scsisim::Direction::ToDevice) {
        const EngineReply reply = m_engine.handleBody(command.dataOut);
        // The module's ciphers ran on the emulation thread, which may outlive
        // OpenSSL's clean-up at exit: its per-thread state goes now.
        OPENSSL_thread_stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        // A new write drops an answer nobody read. A silent reply leaves none, so the write still
        // reports Good and the following read fails.
        m_answer.reset();
        if (!reply.silent) {
            Bytes answer = reply.body;
            if (reply.keepBytes && *reply.keepBytes < answer.size()) answer.resize(*reply.keepBytes);
            m_answer = std::move(answer);
        }
        return scsisim::ScsiResult::Good();
    }
    if (vendor && command.cdb[1] == kReadPhase && command.direction == scsisim::Direction::FromDevice) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readLengths.push_back(command.dataInLength);
        if (!m_answer) return scsisim::ScsiResult::CheckCondition(kIllegalRequest, kCommandSequenceError, 0);
        Bytes answer = std::move(*m_answer);
        // A moved-from optional still holds a value, so without this reset a second read would
        // find an answer.
        m_answer.reset();
        answer.resize(command.dataInLength, 0);
        return scsisim::ScsiResult::Good(answer);
    }
    return scsisim::ScsiResult::CheckCondition(kIllegalRequest, kInvalidCommand, 0);
}

}  // namespace modulesim
