// The HID multi-card reader: several card slots behind one HID interface.
// Host commands arrive as report trains (the HID kit's HidReportDevice) and
// are reader frames 80 cmd slot param Lc data: 20 powers the slot's card on
// and answers its ATR, 24 powers it off, 22 passes the data to the card as
// one APDU and answers the card's response; every answer ends with a status
// word (the card's own for 22). Written from the reader frames alone; it
// never links the device library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/card/SimCard.h"
#include "sim/hid/HidReportDevice.h"

namespace readersim {

using Bytes = std::vector<uint8_t>;

// Status words of the reader itself.
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwNoCard = 0x6A82;     // no card in the slot
constexpr uint16_t kSwNotPowered = 0x6985;  // the slot's card is not powered
constexpr uint16_t kSwBadFrame = 0x6700;   // length byte and data disagree
constexpr uint16_t kSwBadCommand = 0x6D00;

class MultiCardReader {
public:
    MultiCardReader(usbsim::Testbed& testbed, uint8_t bus, uint8_t address, size_t slots);
    ~MultiCardReader();

    hidsim::HidReportDevice& hid() { return *m_hid; }
    void insertCard(size_t slot, std::shared_ptr<cardsim::SimCard> card);
    bool powered(size_t slot) const;
    // Reader frames received whole, in order.
    std::vector<Bytes> frames() const;

private:
    std::optional<Bytes> handle(const Bytes& frame);

    mutable std::mutex m_mutex;
    const size_t m_slots;
    std::map<size_t, std::shared_ptr<cardsim::SimCard>> m_cards;
    std::map<size_t, bool> m_powered;
    std::vector<Bytes> m_frames;
    std::unique_ptr<hidsim::HidReportDevice> m_hid;
};

}  // namespace readersim
