// The simulated SKF key on an emulated vendor-class USB device (interface 0
// of class 0xFF, bulk OUT 0x01 and bulk IN 0x81): each "TRVX" frame's body
// is one APDU for the card, answered by the card's data and status word in
// a "TRVX" C0 frame. Behind a cascade module the body is a module frame
// carrying the APDU, and the host's command and the answer travel in chunks
// of at most 53 body bytes.
#pragma once

#include <cstdint>
#include <string>

#include "sim/module/VendorTagAdapter.h"
#include "sim/skf/SkfCard.h"
#include "sim/skf/SkfFrameCarrier.h"
#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimTestbed.h"

namespace skfsim {

class SkfUsbKey {
public:
    static constexpr uint8_t kOutEndpoint = 0x01;
    static constexpr uint8_t kInEndpoint = 0x81;

    // cascade: the key behind a cascade module.
    SkfUsbKey(usbsim::Testbed& testbed, SkfCard& card, bool cascade, uint16_t vendor, uint16_t product,
              uint8_t bus = 1, uint8_t address = 2);
    ~SkfUsbKey();
    SkfUsbKey(const SkfUsbKey&) = delete;
    SkfUsbKey& operator=(const SkfUsbKey&) = delete;

    usbsim::Device& device() { return m_device; }
    // "%04x:%04x:00" of bus and address: the library's name of the device.
    std::string pathName() const { return m_device.PathName(0); }
    modulesim::VendorTagAdapter& adapter() { return m_adapter; }

private:
    modulesim::EngineReply answer(const Bytes& body);
    usbsim::OutResult onOut(usbsim::Device& device, uint8_t endpoint, const usbsim::Bytes& data);

    SkfCard& m_card;
    const bool m_cascade;
    SkfFrameCarrier m_carrier;
    modulesim::VendorTagAdapter m_adapter;
    usbsim::Device& m_device;
};

}  // namespace skfsim
