/*
 * Serves reader frames for several card slots. The HID device hands each frame to handle, which
 * records it, checks its form and slot, and then powers the slot's card or passes an APDU to it.
 * One mutex guards cards, power states and recorded frames and stays locked while the card works,
 * so commands run one at a time.
 */
#include "sim/reader/MultiCardReader.h"

namespace readersim {

namespace {

constexpr size_t kHead = 5;
constexpr uint8_t kClass = 0x80;
constexpr uint8_t kPowerOn = 0x20;
constexpr uint8_t kSendApdu = 0x22;
constexpr uint8_t kPowerOff = 0x24;
// The J4 model the reader is built on.
constexpr uint16_t kVendor = 0x7e4b;
constexpr uint16_t kProduct = 0x0a01;
constexpr uint16_t kReportSize = 64;

// Appends the status word high byte first: 0x6A82 goes out as 6A 82.
Bytes WithSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

}  // namespace

MultiCardReader::MultiCardReader(usbsim::Testbed& testbed, uint8_t bus, uint8_t address, size_t slots)
    : m_slots(slots) {
    // The callback uses the other members. m_hid is declared last, so it is destroyed first, while
    // they still exist.
    m_hid = std::make_unique<hidsim::HidReportDevice>(
        testbed, usbsim::DeviceDescription::HidInterrupt(kVendor, kProduct, bus, address, kReportSize),
        hidsim::TrainFormat{}, [this](const Bytes& frame) { return handle(frame); });
}

MultiCardReader::~MultiCardReader() = default;

void MultiCardReader::insertCard(size_t slot, std::shared_ptr<cardsim::SimCard> card) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cards[slot] = std::move(card);
    // A new card starts unpowered, even in a slot that was powered.
    m_powered[slot] = false;
}

bool MultiCardReader::powered(size_t slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_powered.find(slot);
    return found != m_powered.end() && found->second;
}

std::vector<Bytes> MultiCardReader::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::optional<Bytes> MultiCardReader::handle(const Bytes& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the checks, so refused frames are listed too.
    m_frames.push_back(frame);
    if (frame.size() < kHead || frame[0] != kClass) return WithSw({}, kSwBadCommand);
    // With a length byte of 2 the frame must be exactly 7 bytes.
    if (frame.size() != kHead + frame[4]) return WithSw({}, kSwBadFrame);
    const size_t slot = frame[2];
    auto card = m_cards.find(slot);
    if (slot >= m_slots || card == m_cards.end() || card->second == nullptr) return WithSw({}, kSwNoCard);
    switch (frame[1]) {
        case kPowerOn:
            card->second->reset();
            m_powered[slot] = true;
            return WithSw(card->second->atr(), kSwOk);
        case kPowerOff:
            card->second->reset();
            m_powered[slot] = false;
            return WithSw({}, kSwOk);
        case kSendApdu:
            if (!m_powered[slot]) return WithSw({}, kSwNotPowered);
            return card->second->handle(Bytes(frame.begin() + kHead, frame.end()));
        default:
            return WithSw({}, kSwBadCommand);
    }
}

}  // namespace readersim
