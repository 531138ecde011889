// The simulated module behind an emulated vendor-class USB device: interface 0
// of class 0xFF with bulk OUT 0x01 and bulk IN 0x81, under the ids of the
// device catalogue for the mode the module runs in. When the module switches
// between user firmware and loader, the device leaves the bus and comes back
// under the other mode's ids and a new device address, as a real module that
// restarts does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/module/ModuleEngine.h"
#include "sim/module/VendorTagAdapter.h"
#include "sim/usb/AnswerFault.h"
#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimTestbed.h"

namespace modulesim {

class UsbModule {
public:
    static constexpr uint8_t kOutEndpoint = 0x01;
    static constexpr uint8_t kInEndpoint = 0x81;

    // Plugs the device in for the engine's present mode. Addresses count up
    // from firstAddress with every restart; the bus stays.
    UsbModule(usbsim::Testbed& testbed, ModuleEngine& engine, uint8_t bus = 1, uint8_t firstAddress = 2);
    ~UsbModule();
    UsbModule(const UsbModule&) = delete;
    UsbModule& operator=(const UsbModule&) = delete;

    // The device now on the bus (or the one that left last while a restart runs).
    usbsim::Device& device();
    // The library's name of the device: "%04x:%04x:00" of bus and address.
    std::string pathName() const;
    ModuleMode presentedMode() const;
    // Restarts so far: the device left, and comes back or is back. A restart
    // counts as the device leaves, before the host can find it again.
    size_t restarts() const;
    // OUT transfers still open when their device left the bus, over every
    // device the module has been: the kit's own record.
    int outEndedByLeaving() const;
    // Waits until the device on the bus presents the given mode.
    bool waitForMode(ModuleMode mode, std::chrono::milliseconds timeout) const;
    // Pulls the device out and plugs it in again in the engine's present mode.
    void powerCycle();

    // Time between leaving the bus and coming back; none unless set, so that
    // the module is back well inside any wait of the host's, however
    // crowded the machine.
    void setRestartDelay(std::chrono::milliseconds delay);

    // While held, a switch waits with its restart until the hold ends, so
    // that a test can let its host read the last answer and let go of the
    // device first, however slow the machine is.
    void holdRestarts(bool hold);
    // While held, the OUT transfer that makes the module switch without
    // answering ends only as the device leaves the bus, failing with the
    // device gone: a module that restarts before the host saw the transfer
    // end, however quickly the kit's thread would have ended it. A switch
    // that answers waits for the host to read its answer, so its transfer
    // ends as usual.
    void holdSwitchTransferPastLeaving(bool hold);
    // Changes the bytes of each OUT transfer before the module sees them.
    void setOutFilter(std::function<void(usbsim::Bytes&)> filter);

    // The module drops answers the host never read when the next command
    // arrives; once a late or over-long answer was played it keeps them, as
    // an answer already on its way in the pipe cannot be called back.
    // From now on it keeps them in any case: an answer sent twice, or one
    // put in the pipe by the test, waits there until the host reads it.
    void keepUnreadAnswers();
    //
    // The answer to the next command becomes readable only after delay: the
    // module answers after the host gave up waiting.
    void answerNextLate(std::chrono::milliseconds delay);
    // The answer to the next command runs on by extraBytes in the same
    // transfer; a host whose buffer is too small finds the rest first in
    // its next read.
    void answerNextOverLong(size_t extraBytes);
    // The answer to the next command fills a transfer of exactly this many
    // bytes (the host's whole room, when it is that size).
    void answerNextFillingTo(size_t bytes);
    // A transfer of these bytes goes at once before the answer to the next
    // command, even one that comes late or never comes.
    void answerNextAfterJunk(Bytes junk);
    // The answer to the next command never comes.
    void loseNextAnswer();

    // Holds back the answer to the first command `when` picks (as the module
    // understood and answered it) until releaseHeldAnswer: the module has
    // acted on the command, and its answer is on the way for as long as the
    // test likes.
    void holdAnswer(std::function<bool(const ReceivedCommand&)> when);
    // Waits until an answer is held.
    bool waitForHeldAnswer(std::chrono::milliseconds timeout) const;
    // Lets the held answer go to the host.
    void releaseHeldAnswer();

private:
    usbsim::OutResult onOut(usbsim::Device& device, uint8_t endpoint, const usbsim::Bytes& data);
    void onSwitch(ModuleMode mode);
    void plug(ModuleMode mode);
    void restartLoop();

    usbsim::Testbed& m_testbed;
    ModuleEngine& m_engine;
    VendorTagAdapter m_adapter;
    const uint8_t m_bus;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    usbsim::Device* m_device = nullptr;
    uint8_t m_nextAddress;
    ModuleMode m_presented = ModuleMode::UserFirmware;
    size_t m_restarts = 0;
    std::chrono::milliseconds m_restartDelay{0};
    struct Restart {
        ModuleMode mode;
        bool answerQueued;    // the host has an answer to read before the device leaves
        int servedBefore;     // IN transfers served when the switch happened
        std::chrono::steady_clock::time_point at;  // when the switch happened
    };
    std::deque<Restart> m_pendingRestarts;
    std::vector<usbsim::Device*> m_plugged;
    bool m_restarting = false;
    bool m_held = false;
    bool m_holdSwitchTransfer = false;
    size_t m_unansweredSwitches = 0;  // counted inside the transfer that made them
    std::function<void(usbsim::Bytes&)> m_outFilter;
    usbsim::AnswerFault m_next;
    bool m_keepUnread = false;
    std::function<bool(const ReceivedCommand&)> m_holdWhen;
    std::vector<Bytes> m_heldAnswer;
    bool m_holding = false;
    bool m_stop = false;
    std::thread m_worker;
};

}  // namespace modulesim
