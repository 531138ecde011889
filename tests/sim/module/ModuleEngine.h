// One simulated fingerprint module. It takes the body of each vendor frame the
// host sends and gives back the body of the answer: module frames (plain or
// SM4-CBC encrypted under the session key) while the user firmware runs,
// extended APDUs while the loader runs. It keeps a record of every command,
// plays injected faults, and reports switches between user firmware and
// loader, on which a transport adapter makes the device leave and come back
// under the other ids. Every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/module/FingerEngine.h"
#include "sim/module/LoaderEngine.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleTypes.h"

namespace modulesim {

// What goes back for one vendor frame.
struct EngineReply {
    bool silent = false;                // nothing at all
    Bytes body;                         // body of the answering vendor frame
    std::optional<size_t> keepBytes;    // a short reply: the vendor frame is cut to this length
    std::optional<ModuleMode> switchTo; // after this answer the module restarts in that mode
};

class ModuleEngine {
public:
    explicit ModuleEngine(ModuleConfig config);

    EngineReply handleBody(const Bytes& body);

    ModuleMode mode() const;
    // The module restarts in the given mode (a test's power cycle).
    void restartIn(ModuleMode mode);

    // Settings may change between commands.
    ModuleConfig config() const;
    void updateConfig(const std::function<void(ModuleConfig&)>& change);

    void injectFault(const Fault& fault);
    void clearFaults();

    std::vector<ReceivedCommand> received() const;
    // The command received last, as it was understood and answered.
    std::optional<ReceivedCommand> lastReceived() const;
    void clearReceived();
    // Waits until at least count commands were received.
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;

    void pushFingerEvents(const std::vector<FingerEvent>& events);
    size_t pendingFingerEvents() const;
    bool waitForFingerEventsTaken(std::chrono::milliseconds timeout) const;
    std::map<size_t, uint32_t> templates() const;
    bool setTemplate(size_t slot, uint32_t finger);
    Bytes identifierArea(size_t offset, size_t length) const;

    // Session state as the module holds it; the IV's first 16 bytes (zeros
    // after a shorter one) are the cipher's.
    std::optional<Bytes> sessionKey() const;
    Bytes iv() const;
    // The data of the last set-up answer.
    Bytes setUpReply() const;
    std::string firmwareVersion() const;
    Bytes installedImage() const;
    // Frames a frame loader kept, whole as they came, in order.
    std::vector<Bytes> loadedFrames() const;
    bool userFirmwarePresent() const;
    // Serial line: calibration bursts taken, and the last rate index asked
    // with 0xA0 (none yet: nothing).
    size_t calibrations() const;
    std::optional<uint8_t> rateIndex() const;

private:
    EngineReply handleUser(const Bytes& body);
    EngineReply handleLoader(const Bytes& body);
    EngineReply handleFrameLoader(const Bytes& body);
    // A command the module keeps silent on, recorded as such.
    EngineReply unanswered(ReceivedCommand command);
    CommandResult runUserCommand(uint8_t code, const Bytes& data, std::optional<ModuleMode>& switchTo);
    CommandResult moduleInformation() const;
    CommandResult setUp();
    CommandResult setSessionKey(const Bytes& data);
    CommandResult sign(const Bytes& data) const;
    // The serial line's own commands; nothing when code is not one of them.
    std::optional<CommandResult> serialLineCommand(uint8_t code, const Bytes& data);
    std::optional<Fault> takeFault(uint8_t code, ModuleMode mode);
    void enter(ModuleMode mode);
    void record(ReceivedCommand command);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    ModuleConfig m_config;
    ModuleMode m_mode;
    bool m_userFirmwarePresent;
    FingerEngine m_fingers;
    LoaderEngine m_loader;
    std::optional<Bytes> m_sessionKey;
    Bytes m_iv;
    Bytes m_setUpReply;
    std::vector<Fault> m_faults;
    std::vector<ReceivedCommand> m_received;
    std::vector<Bytes> m_loadedFrames;
    size_t m_calibrations = 0;
    std::optional<uint8_t> m_rateIndex;
};

}  // namespace modulesim
