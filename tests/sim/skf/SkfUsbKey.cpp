/*
 * Carries host traffic between the emulated bulk endpoints and the simulated card. A bulk OUT
 * transfer goes to the adapter, which calls back with a command body; the card answers it
 * directly, or through the carrier when the key is cascaded. The resulting frames are queued on
 * bulk IN before the OUT transfer is accepted.
 */
#include "sim/skf/SkfUsbKey.h"

#include <limits>

namespace skfsim {

SkfUsbKey::SkfUsbKey(usbsim::Testbed& testbed, SkfCard& card, bool cascade, uint16_t vendor, uint16_t product,
                     uint8_t bus, uint8_t address)
    : m_card(card),
      m_cascade(cascade),
      m_carrier(card),
      m_adapter([this](const Bytes& body) { return answer(body); }, [cascade] { return cascade; }),
      m_device(testbed.AddDevice(usbsim::DeviceDescription::VendorBulk(vendor, product, bus, address))) {
    m_device.SetOutHandler([this](usbsim::Device& device, uint8_t endpoint, const usbsim::Bytes& data) {
        return onOut(device, endpoint, data);
    });
}

// The handler captures this, while the device is only held by reference, so it is detached before
// the members go.
SkfUsbKey::~SkfUsbKey() { m_device.SetOutHandler({}); }

modulesim::EngineReply SkfUsbKey::answer(const Bytes& body) {
    if (m_cascade) return m_carrier.answer(body);
    modulesim::EngineReply reply;
    reply.body = m_card.handle(body);
    return reply;
}

usbsim::OutResult SkfUsbKey::onOut(usbsim::Device& device, uint8_t endpoint, const usbsim::Bytes& data) {
    if (endpoint != kOutEndpoint) return usbsim::OutResult::Accept();
    // A transfer that completes no command leaves this count, and so the queued answer, alone.
    const size_t before = m_adapter.commandsHandled();
    m_adapter.writeOut(data);
    // A new command drops an answer the host never read.
    if (m_adapter.commandsHandled() != before) device.ClearIn(kInEndpoint);
    while (std::optional<Bytes> in = m_adapter.readIn(std::numeric_limits<size_t>::max())) {
        device.QueueIn(kInEndpoint, std::move(*in));
    }
    return usbsim::OutResult::Accept();
}

}  // namespace skfsim
