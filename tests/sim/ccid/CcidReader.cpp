/*
 * Plays a USB smart-card reader with one slot, so that a host stack can be tested without
 * hardware. Bulk OUT transfers gather in m_partial until a whole message is there; onOut then
 * records it, takes at most one fault from the front of m_faults, and queues the resulting replies
 * on the bulk IN endpoint of the same interface. Plain replies come from answer, which drives the
 * card, and Reply lays out the bytes. m_mutex guards the card, its power state, the faults and the
 * record, and it is released before anything is queued on the device.
 */
#include "sim/ccid/CcidReader.h"

#include <cstdio>

namespace ccidsim {

namespace {

// Length of the fixed part of a message in both directions. The LE32 length at bytes 1 to 4 counts
// only the data behind it.
constexpr size_t kHeader = 10;
constexpr uint8_t kIccPowerOn = 0x62;
constexpr uint8_t kIccPowerOff = 0x63;
constexpr uint8_t kXfrBlock = 0x6F;
constexpr uint8_t kGetSlotStatus = 0x65;
constexpr uint8_t kDataBlock = 0x80;
constexpr uint8_t kSlotStatus = 0x81;
constexpr uint8_t kNotifySlotChange = 0x50;
// bStatus: bmICCStatus in bits 0-1 (0 active, 1 present and inactive,
// 2 absent), bmCommandStatus in bits 6-7 (0 done, 1 failed, 2 time extension).
constexpr uint8_t kIccActive = 0;
constexpr uint8_t kIccInactive = 1;
constexpr uint8_t kIccAbsent = 2;
constexpr uint8_t kCommandFailed = 0x40;
constexpr uint8_t kTimeExtension = 0x80;
// bError values of failed commands.
constexpr uint8_t kIccMute = 0xFE;
constexpr uint8_t kCmdNotSupported = 0x00;
constexpr uint8_t kHwError = 0xFB;

// Builds the descriptors from the configuration; each interface gets its own endpoint set, shifted
// by endpointBase.
usbsim::DeviceDescription Describe(const ReaderConfig& config) {
    usbsim::DeviceDescription desc;
    desc.vendorId = config.vendorId;
    desc.productId = config.productId;
    desc.busNumber = config.bus;
    desc.deviceAddress = config.address;
    desc.manufacturer = "SIM";
    desc.product = "CCID Reader";
    auto makeInterface = [&config](uint8_t number, uint8_t endpointBase, const std::string& name) {
        usbsim::InterfaceDescription iface;
        iface.number = number;
        usbsim::AltSettingDescription alt;
        alt.interfaceClass = 0x0B;
        alt.name = name;
        // The CCID class descriptor: 54 bytes, CCID 1.10, one slot, T=0,
        // short APDU level exchange.
        alt.classDescriptors = {54, 0x21, 0x10, 0x01, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x0F, 0x00, 0x00,
                                0xA0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xBA, 0x06, 0x02, 0x00, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
        alt.endpoints = {{static_cast<uint8_t>(kBulkOut + endpointBase), usbsim::kEpBulk, 64, 0},
                         {static_cast<uint8_t>(kBulkIn + endpointBase), usbsim::kEpBulk, 64, 0}};
        if (config.interruptEndpoint) {
            alt.endpoints.push_back({static_cast<uint8_t>(kInterruptIn + endpointBase), usbsim::kEpInterrupt, 8, 16});
        }
        iface.altSettings.push_back(alt);
        return iface;
    };
    desc.interfaces.push_back(makeInterface(0, 0, config.interfaceName));
    // Base 3 turns endpoints 0x01, 0x82 and 0x83 into 0x04, 0x85 and 0x86, so the two interfaces
    // do not collide. onOut relies on the same offset.
    if (config.twoInterfaces) desc.interfaces.push_back(makeInterface(1, 3, config.interfaceName + " 2"));
    return desc;
}

// The caller must make sure that four bytes from at exist. The casts come before the shifts so
// that a top byte of 0x80 or more does not land in the sign bit of an int.
uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// m_config is declared before m_device, so Describe reads the stored configuration and not the
// parameter that was moved from.
CcidReader::CcidReader(usbsim::Testbed& testbed, ReaderConfig config, std::shared_ptr<cardsim::SimCard> card)
    : m_testbed(testbed), m_config(std::move(config)), m_device(testbed.AddDevice(Describe(m_config))),
      m_card(std::move(card)) {
    m_device.SetOutHandler([this](usbsim::Device&, uint8_t endpoint, const Bytes& data) { return onOut(endpoint, data); });
}

// The handler captures this, so it is replaced before the reader's members are destroyed.
CcidReader::~CcidReader() { m_device.SetOutHandler({}); }

// The " 2" must match the name that Describe gives the second interface.
std::string CcidReader::listedName(uint8_t interfaceNumber) const {
    return m_device.PathName(interfaceNumber) + ":" + m_config.interfaceName + (interfaceNumber == 1 ? " 2" : "");
}

// Faults queue up: three injected in a row shape the answers to the next three complete messages,
// in that order.
void CcidReader::injectFault(Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void CcidReader::notify(Bytes notice) { m_device.QueueIn(kInterruptIn, std::move(notice)); }

void CcidReader::removeCard() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_card.reset();
        m_powered = false;
    }
    // The second byte holds two bits for the slot: bit 0 for a card being present, bit 1 for a
    // change. So 0x02 is changed and empty, and insertCard sends 0x03, changed and present.
    notify({kNotifySlotChange, 0x02});
}

void CcidReader::insertCard(std::shared_ptr<cardsim::SimCard> card) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_card = std::move(card);
        // A new card starts without power, so kXfrBlock fails until the host sends kIccPowerOn.
        m_powered = false;
    }
    notify({kNotifySlotChange, 0x03});
}

void CcidReader::unplug() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is tested and cleared under the lock, so a second call returns here and the
        // device is removed once.
        if (!m_plugged) return;
        m_plugged = false;
    }
    m_testbed.RemoveDevice(m_device);
}

std::vector<Message> CcidReader::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

bool CcidReader::powered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_powered;
}

// Copies slot and sequence from the message, by which the host pairs a reply with its command.
// Data 90 00 gives the length bytes 02 00 00 00 and a reply of 12 bytes; byte 9 stays zero.
Bytes CcidReader::Reply(uint8_t type, const Message& message, uint8_t status, uint8_t error, const Bytes& data) {
    Bytes reply(kHeader, 0);
    reply[0] = type;
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (size_t i = 0; i < 4; ++i) reply[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    reply[5] = message.slot;
    reply[6] = message.sequence;
    reply[7] = status;
    reply[8] = error;
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
}

// Runs under m_mutex.
Bytes CcidReader::answer(const Message& message) {
    // Failed commands combine this state with kCommandFailed: 0x42 without a card, 0x41 with a
    // card that has no power.
    const uint8_t iccState = m_card == nullptr ? kIccAbsent : (m_powered ? kIccActive : kIccInactive);
    switch (message.type) {
        case kIccPowerOn:
            if (m_card == nullptr) return Reply(kDataBlock, message, kCommandFailed | kIccAbsent, kIccMute, {});
            // Power-on resets the card even if it is already powered.
            m_card->reset();
            m_powered = true;
            return Reply(kDataBlock, message, kIccActive, 0, m_card->atr());
        case kIccPowerOff:
            if (m_card != nullptr) m_card->reset();
            m_powered = false;
            return Reply(kSlotStatus, message, m_card == nullptr ? kIccAbsent : kIccInactive, 0, {});
        case kGetSlotStatus:
            return Reply(kSlotStatus, message, iccState, 0, {});
        case kXfrBlock:
            if (m_card == nullptr || !m_powered) {
                return Reply(kDataBlock, message, static_cast<uint8_t>(kCommandFailed | iccState), kIccMute, {});
            }
            return Reply(kDataBlock, message, kIccActive, 0, m_card->handle(message.data));
        default:
            return Reply(kSlotStatus, message, static_cast<uint8_t>(kCommandFailed | iccState), kCmdNotSupported, {});
    }
}

usbsim::OutResult CcidReader::onOut(uint8_t endpoint, const Bytes& data) {
    std::vector<Bytes> replies;
    bool stall = false;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds lastDelay{0};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Accepts the OUT endpoints of both interfaces, 0x01 and 0x04. Others stall before any
        // byte is buffered.
        if (endpoint != kBulkOut && endpoint != kBulkOut + 3) return usbsim::OutResult::Stall();
        m_partial.insert(m_partial.end(), data.begin(), data.end());
        if (m_partial.size() < kHeader) return usbsim::OutResult::Accept();
        const uint32_t length = Le32(m_partial, 1);
        // A message may span several transfers, each accepted without a reply until the last. With
        // a length of 5 the buffer must reach 15 bytes.
        if (m_partial.size() < kHeader + length) return usbsim::OutResult::Accept();
        Message message;
        message.type = m_partial[0];
        message.slot = m_partial[5];
        message.sequence = m_partial[6];
        message.data.assign(m_partial.begin() + kHeader, m_partial.begin() + static_cast<long>(kHeader + length));
        m_partial.clear();
        // Recorded before the fault is looked at, so messages() also lists commands that meet
        // silence or a stall.
        m_messages.push_back(message);

        // Zero time extensions followed by the answer is the plain case, so a message without a
        // fault needs no path of its own.
        Fault fault{Fault::Kind::TimeExtensions, 0};
        if (!m_faults.empty()) {
            fault = m_faults.front();
            m_faults.pop_front();
        }
        // Used for the replies made up here; the ones from answer choose their own type.
        const uint8_t replyType = message.type == kIccPowerOff ? kSlotStatus : kDataBlock;
        switch (fault.kind) {
            case Fault::Kind::Silence:
                // The card does not see the command, since answer is not called.
                return usbsim::OutResult::Accept();
            case Fault::Kind::Stall:
                stall = true;
                break;
            case Fault::Kind::TimeExtensions:
            case Fault::Kind::TimeExtensionsThenSilence:
                // A count of 2 queues two replies with status 0x80 and the command's own sequence
                // number, then the real answer, or nothing for the variant that ends in silence.
                for (int i = 0; i < fault.count; ++i) replies.push_back(Reply(replyType, message, kTimeExtension, 1, {}));
                if (fault.kind == Fault::Kind::TimeExtensions) replies.push_back(answer(message));
                break;
            case Fault::Kind::WrongSequence: {
                Message other = message;
                // The cast wraps, so sequence 0 becomes 255.
                other.sequence = static_cast<uint8_t>(message.sequence - 1);
                replies.push_back(Reply(replyType, other, kIccActive, 0, {0x90, 0x00}));
                break;
            }
            case Fault::Kind::WrongType:
                // This is 0x82, a type that answer does not produce.
                replies.push_back(Reply(kSlotStatus + 1, message, kIccActive, 0, {0x90, 0x00}));
                break;
            case Fault::Kind::ErrorByte:
                replies.push_back(Reply(replyType, message, kCommandFailed, kHwError, {}));
                break;
            case Fault::Kind::Late:
                delay = fault.delay;
                // The card handles the command now; only the transfer waits.
                replies.push_back(answer(message));
                break;
            case Fault::Kind::Pause: {
                Bytes reply = answer(message);
                // A splitAt beyond the reply is cut to its size: 20 on a 12-byte reply sends all
                // 12 bytes, then an empty transfer after the delay.
                const size_t cut = fault.splitAt < reply.size() ? fault.splitAt : reply.size();
                replies.emplace_back(reply.begin(), reply.begin() + static_cast<long>(cut));
                replies.emplace_back(reply.begin() + static_cast<long>(cut), reply.end());
                lastDelay = fault.delay;
                break;
            }
            case Fault::Kind::Short: {
                Bytes reply = answer(message);
                // Nine bytes, one less than a header, whatever the card answered.
                reply.resize(kHeader - 1);
                replies.push_back(reply);
                break;
            }
        }
    }
    const uint8_t in = endpoint == kBulkOut ? kBulkIn : kBulkIn + 3;
    if (stall) m_device.QueueInStall(in);
    for (size_t i = 0; i < replies.size(); ++i) {
        // A single reply uses delay. Of several, the last uses lastDelay, which only Pause sets,
        // so its first part goes out at once and the second waits.
        const bool last = i + 1 == replies.size() && i > 0;
        m_device.QueueIn(in, std::move(replies[i]), last ? lastDelay : delay);
    }
    return usbsim::OutResult::Accept();
}

}  // namespace ccidsim
