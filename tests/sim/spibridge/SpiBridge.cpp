/*
 * Cuts the bytes of the OUT transfers into opcode frames, runs each on the sensor and queues its
 * answer on the IN endpoint. onOut gathers bytes in m_pending, asks wholeFrame whether a frame is
 * complete and hands complete ones to run. Tests can queue replaced or lost answers; these change
 * only what the host sees, since the frame has already acted on the sensor. One mutex covers the
 * pending bytes, the frame log and that queue.
 */
#include "sim/spibridge/SpiBridge.h"

namespace spisim {

namespace {

constexpr uint8_t kResetLow = 0x91;
constexpr uint8_t kResetHigh = 0x92;
constexpr uint8_t kCsLow = 0x93;
constexpr uint8_t kCsHigh = 0x94;
constexpr uint8_t kBusWrite = 0xA1;
constexpr uint8_t kBusRead = 0xA2;
constexpr uint8_t kIntLevel = 0xA3;

// Big-endian length after the opcode: A1 01 02 gives 258. The frame must already hold three bytes.
uint16_t be16(const Bytes& frame) { return static_cast<uint16_t>(frame[1] << 8 | frame[2]); }

}  // namespace

SpiBridge::SpiBridge(usbsim::Testbed& testbed, RegisterSensor& sensor, uint8_t bus, uint8_t address)
    : m_sensor(sensor),
      m_device(testbed.AddDevice(usbsim::DeviceDescription::VendorBulk(kVendorId, kProductId, bus, address))) {
    m_device.SetOutHandler([this](usbsim::Device&, uint8_t endpoint, const usbsim::Bytes& data) {
        return onOut(endpoint, data);
    });
}

// The handler captures this, and the device is only referenced here, so it is unhooked before the
// bridge's members go.
SpiBridge::~SpiBridge() { m_device.SetOutHandler({}); }

std::vector<Bytes> SpiBridge::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

void SpiBridge::replaceNextAnswer(Bytes answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replacements.push_back(std::move(answer));
}

void SpiBridge::loseNextAnswer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replacements.push_back(std::nullopt);
}

std::optional<size_t> SpiBridge::wholeFrame() const {
    if (m_pending.empty()) return std::nullopt;
    switch (m_pending[0]) {
        case kBusWrite:
            if (m_pending.size() < 3) return std::nullopt;
            // The payload counts as well: A1 00 02 needs 5 bytes, so with 4 pending the frame
            // waits for the next transfer.
            if (m_pending.size() < 3u + be16(m_pending)) return std::nullopt;
            return 3u + be16(m_pending);
        case kBusRead:
        case kIntLevel:
            if (m_pending.size() < 3) return std::nullopt;
            return 3;
        default:
            // The line opcodes are a single byte. An unknown opcode counts as one too, so it
            // cannot hold up the stream, and the byte after it is read as a new opcode.
            return 1;
    }
}

std::optional<Bytes> SpiBridge::run(const Bytes& frame) {
    switch (frame[0]) {
        case kResetLow:
        case kResetHigh:
            m_sensor.setReset(frame[0] == kResetHigh);
            return std::nullopt;
        case kCsLow:
        case kCsHigh:
            m_sensor.setChipSelect(frame[0] == kCsHigh);
            return std::nullopt;
        case kBusWrite: {
            const bool taken = m_sensor.write(Bytes(frame.begin() + 3, frame.end()));
            return Bytes{taken ? kStatusOk : kStatusRefused};
        }
        case kBusRead: {
            Bytes data;
            if (!m_sensor.read(be16(frame), &data)) return Bytes{kStatusRefused};
            Bytes answer{kStatusOk};
            answer.insert(answer.end(), data.begin(), data.end());
            return answer;
        }
        case kIntLevel:
            return Bytes{kStatusOk, m_sensor.interruptLevel()};
        default:
            return Bytes{kStatusRefused};
    }
}

usbsim::OutResult SpiBridge::onOut(uint8_t endpoint, const usbsim::Bytes& data) {
    if (endpoint != kOutEndpoint) return usbsim::OutResult::Stall();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.insert(m_pending.end(), data.begin(), data.end());
    while (const std::optional<size_t> length = wholeFrame()) {
        Bytes frame(m_pending.begin(), m_pending.begin() + static_cast<long>(*length));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(*length));
        m_frames.push_back(frame);
        std::optional<Bytes> answer = run(frame);
        // Frames without an answer leave here, before the queue is looked at, so they use up no
        // replacement.
        if (!answer) continue;
        if (!m_replacements.empty()) {
            answer = std::move(m_replacements.front());
            m_replacements.pop_front();
            if (!answer) continue;
        }
        m_device.QueueIn(kInEndpoint, std::move(*answer));
    }
    return usbsim::OutResult::Accept();
}

}  // namespace spisim
