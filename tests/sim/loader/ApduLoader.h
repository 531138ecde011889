// A simulated loader that takes its image as APDUs, one record or line per
// command, and keeps every command it accepted so that a test can lay them
// end to end and compare them with the image. Two forms are read: the
// extended form with lengths low byte first (CLA INS P1 P2 00 Lc-low Lc-high
// data) of the e-wallet and HID lock loaders, and the short case-3 form
// (CLA INS P1 P2 Lc data) of the CCID loader. A command whose lengths do not
// add up is answered 67 00 and not kept; every other one 90 00 (or a status
// word injected for it). Written from the image formats alone; it never
// links the device library.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace loadersim {

using Bytes = std::vector<uint8_t>;

class ApduLoader {
public:
    enum class Form { ExtendedLittleEndian, ShortCase3 };
    static constexpr uint16_t kSwOk = 0x9000;
    static constexpr uint16_t kSwWrongLength = 0x6700;

    explicit ApduLoader(Form form) : m_form(form) {}

    // One command in, the status word out.
    Bytes handle(const Bytes& apdu);
    // The next command is refused with this status word and not kept.
    void refuseNext(uint16_t sw);

    // Commands accepted, in order, and all of them laid end to end.
    std::vector<Bytes> accepted() const;
    Bytes image() const;
    // Every command that reached the loader, accepted or not.
    size_t commands() const;

private:
    bool wellFormed(const Bytes& apdu) const;

    const Form m_form;
    mutable std::mutex m_mutex;
    std::deque<uint16_t> m_refusals;
    std::vector<Bytes> m_accepted;
    size_t m_commands = 0;
};

}  // namespace loadersim
