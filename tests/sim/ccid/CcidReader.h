// A USB CCID reader (interface class 0x0B) on the emulated-USB kit, holding
// one card slot. It reads PC_to_RDR messages from bulk OUT, answers each with
// the RDR_to_PC message the CCID class standard gives (same slot and
// sequence number, slot status and error bytes) on bulk IN, and reports card
// insertion and removal with NotifySlotChange on interrupt IN. Faults for the
// next answer can be injected: time extensions first, a wrong sequence or
// type, an error byte, a short answer, a stall, silence, an answer that comes
// late, and one that pauses between two transfers. Written from the
// CCID message layout alone; it never links the device library.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/card/SimCard.h"
#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimTestbed.h"

namespace ccidsim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBulkOut = 0x01;
constexpr uint8_t kBulkIn = 0x82;
constexpr uint8_t kInterruptIn = 0x83;

struct ReaderConfig {
    uint16_t vendorId = 0x1122;
    uint16_t productId = 0x0010;
    uint8_t bus = 1;
    uint8_t address = 2;
    std::string interfaceName = "SIM CCID Reader";
    // A second CCID interface (number 1) beside the first.
    bool twoInterfaces = false;
    bool interruptEndpoint = true;
};

// One PC_to_RDR message as the reader saw it.
struct Message {
    uint8_t type = 0;
    uint8_t slot = 0;
    uint8_t sequence = 0;
    Bytes data;
};

// What the next answer does instead of (or before) the plain answer.
struct Fault {
    enum class Kind {
        TimeExtensions,
        TimeExtensionsThenSilence,
        WrongSequence,
        WrongType,
        ErrorByte,
        Short,
        Stall,
        Silence,
        Late,   // the answer comes after `delay`
        Pause,  // the answer comes in two transfers: `splitAt` bytes, then the rest after `delay`
    };
    Kind kind;
    int count = 1;  // TimeExtensions...: how many come before the answer (or silence)
    std::chrono::milliseconds delay{0};
    size_t splitAt = 0;
};

class CcidReader {
public:
    CcidReader(usbsim::Testbed& testbed, ReaderConfig config, std::shared_ptr<cardsim::SimCard> card);
    ~CcidReader();
    CcidReader(const CcidReader&) = delete;
    CcidReader& operator=(const CcidReader&) = delete;

    usbsim::Device& device() { return m_device; }
    // The name the library lists: "%04x:%04x:%02x:" and the interface string.
    std::string listedName(uint8_t interfaceNumber = 0) const;

    void injectFault(Fault fault);
    // Takes the card out or puts one in, with a slot-change notice.
    void removeCard();
    void insertCard(std::shared_ptr<cardsim::SimCard> card);
    // Queues a raw notice on the interrupt endpoint.
    void notify(Bytes notice);
    void unplug();

    std::vector<Message> messages() const;
    bool powered() const;

private:
    usbsim::OutResult onOut(uint8_t endpoint, const Bytes& data);
    Bytes answer(const Message& message);
    static Bytes Reply(uint8_t type, const Message& message, uint8_t status, uint8_t error, const Bytes& data);

    usbsim::Testbed& m_testbed;
    const ReaderConfig m_config;
    usbsim::Device& m_device;
    mutable std::mutex m_mutex;
    std::shared_ptr<cardsim::SimCard> m_card;
    bool m_powered = false;
    bool m_plugged = true;
    Bytes m_partial;
    std::deque<Fault> m_faults;
    std::vector<Message> m_messages;
};

}  // namespace ccidsim
