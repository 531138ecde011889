/*
 * Turns the byte stream of the bulk OUT pipe into commands and plays them on a simulated memory.
 * onOut() appends each transfer to m_pending, commandLength() finds where the first command ends,
 * and answer() carries it out. Replies are gathered under the lock and queued on the IN pipe after
 * it is released.
 */
#include "sim/loader/BootLoader.h"

namespace loadersim {

namespace {

constexpr uint8_t kHello = 0x10;
constexpr uint8_t kErase = 0x22;
constexpr uint8_t kWrite = 0x21;
constexpr uint8_t kRun = 0x12;
constexpr size_t kEraseBytes = 12;
constexpr size_t kWriteHeadBytes = 10;
constexpr size_t kRunBytes = 2;

const Bytes kAccepted{0x00, 0x00};
const Bytes kRefused{0x00, 0x01};

// Reads low byte first; the caller makes sure that the bytes are there and asks for four at most.
uint32_t Le(const Bytes& b, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return value;
}

}  // namespace

BootLoader::BootLoader(usbsim::Testbed& testbed, uint16_t vendorId, uint16_t productId, uint8_t bus, uint8_t address)
    : m_device(testbed.AddDevice(usbsim::DeviceDescription::VendorBulk(vendorId, productId, bus, address))) {
    // The handler keeps a bare pointer to this object, which must therefore stay alive and in
    // place while the device can deliver transfers.
    m_device.SetOutHandler(
        [this](usbsim::Device&, uint8_t endpoint, const Bytes& data) { return onOut(endpoint, data); });
}

size_t BootLoader::commandLength() const {
    if (m_pending.empty()) return 0;
    switch (m_pending[0]) {
        case kHello: return 1;
        case kErase: return m_pending.size() >= kEraseBytes ? kEraseBytes : 0;
        case kRun: return m_pending.size() >= kRunBytes ? kRunBytes : 0;
        case kWrite: {
            if (m_pending.size() < kWriteHeadBytes) return 0;
            // The count at bytes 6 and 7 covers the data only: 00 01 is 256, so the whole command
            // is 266 bytes.
            const size_t whole = kWriteHeadBytes + Le(m_pending, 6, 2);
            return m_pending.size() >= whole ? whole : 0;
        }
        default: return m_pending.size();  // unknown: the whole transfer is one command
    }
}

usbsim::OutResult BootLoader::onOut(uint8_t endpoint, const Bytes& data) {
    std::vector<std::optional<Bytes>> replies;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (endpoint != kOutEndpoint) return usbsim::OutResult::Accept();
        m_pending.insert(m_pending.end(), data.begin(), data.end());
        // One transfer may hold several commands and one command may span several transfers. A
        // length of 0 ends the loop and leaves the rest for the next transfer.
        while (size_t length = commandLength()) {
            Bytes command(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
            m_commands.push_back(command);
            std::optional<Bytes> reply = answer(command);
            // The command has already been carried out, so a replaced or withheld answer still
            // leaves its erase or write in effect.
            if (!m_answers.empty()) {
                reply = m_answers.front();
                m_answers.pop_front();
            }
            replies.push_back(std::move(reply));
        }
    }
    for (std::optional<Bytes>& reply : replies) {
        if (reply) m_device.QueueIn(kInEndpoint, std::move(*reply));
    }
    return usbsim::OutResult::Accept();
}

Bytes BootLoader::answer(const Bytes& command) {
    switch (command[0]) {
        case kHello: return kAccepted;
        case kErase:
            if (Le(command, 1, 4) != kWindowBase) return kRefused;
            m_erased = true;
            // The erased length sets the limit for later writes. A new erase drops what was
            // written before.
            m_erasedLength = Le(command, 5, 4);
            m_memory.clear();
            return kAccepted;
        case kWrite: {
            const uint32_t address = Le(command, 1, 4);
            const size_t n = command.size() - kWriteHeadBytes;
            // The base is compared first, so the subtraction cannot wrap. With 0x1000 bytes
            // erased, 16 bytes at 0x80000FF0 just fit and 17 are refused.
            if (!m_erased || command[5] != 0x01 || address < kWindowBase ||
                address - kWindowBase + n > m_erasedLength) {
                return kRefused;
            }
            const size_t at = address - kWindowBase;
            // Memory grows only as far as the writes reach, and gaps read FF: 4 bytes written at
            // offset 8 of an empty memory give 12 bytes, the first eight FF.
            if (m_memory.size() < at + n) m_memory.resize(at + n, 0xFF);
            std::copy(command.begin() + kWriteHeadBytes, command.end(), m_memory.begin() + static_cast<long>(at));
            return kAccepted;
        }
        case kRun:
            m_ran = true;
            return kAccepted;
        default: return kRefused;
    }
}

void BootLoader::answerNext(std::optional<Bytes> answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::vector<Bytes> BootLoader::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

Bytes BootLoader::memory() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_memory;
}

bool BootLoader::erased() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_erased;
}

bool BootLoader::ran() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ran;
}

}  // namespace loadersim
