/*
 * Builds descriptions of simulated USB devices and turns them into the descriptor bytes a host
 * would read. The two factories fill in a device with one interface and an endpoint pair, and the
 * With methods then adjust it in place. BuildDescriptors serializes the result and takes its
 * string indices from BuildStringTable. Nothing is cached, so a change to a description shows only
 * in tables and bytes built after it.
 */
#include "sim/usb/UsbSimDescription.h"

namespace usbsim {

namespace {

// Low byte first, as USB descriptors store 16-bit fields: 0x1A86 goes out as 0x86, 0x1A.
void PutLe16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

DeviceDescription DeviceDescription::VendorBulk(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address) {
    DeviceDescription desc;
    desc.vendorId = vendor;
    desc.productId = product;
    desc.busNumber = bus;
    desc.deviceAddress = address;
    InterfaceDescription iface;
    iface.number = 0;
    AltSettingDescription alt;
    alt.interfaceClass = 0xFF;
    // Bit 7 of an endpoint address gives the direction: 0x01 is OUT (host to device), 0x81 is IN.
    alt.endpoints = {{0x01, kEpBulk, 64, 0}, {0x81, kEpBulk, 64, 0}};
    iface.altSettings.push_back(alt);
    desc.interfaces.push_back(iface);
    return desc;
}

DeviceDescription DeviceDescription::HidInterrupt(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address,
                                                  uint16_t reportSize, const std::string& kernelDriver) {
    DeviceDescription desc;
    desc.vendorId = vendor;
    desc.productId = product;
    desc.busNumber = bus;
    desc.deviceAddress = address;
    InterfaceDescription iface;
    iface.number = 0;
    iface.kernelDriver = kernelDriver;
    AltSettingDescription alt;
    alt.interfaceClass = 3;
    // HID 1.11, no country, one report descriptor of 34 bytes.
    alt.classDescriptors = {9, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 34, 0};
    alt.endpoints = {{kHidOutEndpoint, kEpInterrupt, reportSize, 1}, {kHidInEndpoint, kEpInterrupt, reportSize, 1}};
    iface.altSettings.push_back(alt);
    desc.interfaces.push_back(iface);
    return desc;
}

// Changes the endpoint in every alternate setting that has it; an address found nowhere changes
// nothing. Returns the same object, so calls can be chained.
DeviceDescription& DeviceDescription::WithInterval(uint8_t endpointAddress, uint8_t interval) {
    for (auto& iface : interfaces) {
        for (auto& alt : iface.altSettings) {
            for (auto& ep : alt.endpoints) {
                if (ep.address == endpointAddress) ep.interval = interval;
            }
        }
    }
    return *this;
}

DeviceDescription& DeviceDescription::WithSpeed(const std::string& busSpeed) {
    speed = busSpeed;
    return *this;
}

// String indices count from 1, because 0 in a descriptor means "no string". Empty text and text
// missing from the table both give 0.
uint8_t StringTable::Find(const std::string& text) const {
    if (text.empty()) return 0;
    for (size_t i = 0; i < strings.size(); ++i) {
        if (strings[i] == text) return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

// The order of the add calls fixes the indices, and a repeated text shares its first entry:
// manufacturer "A", product "B" and serial "A" give the table {A, B}, with the serial at index 1.
StringTable BuildStringTable(const DeviceDescription& desc) {
    StringTable table;
    auto add = [&table](const std::string& text) {
        if (!text.empty() && table.Find(text) == 0) table.strings.push_back(text);
    };
    add(desc.manufacturer);
    add(desc.product);
    add(desc.serialNumber);
    for (const auto& iface : desc.interfaces) {
        for (const auto& alt : iface.altSettings) add(alt.name);
    }
    return table;
}

Bytes BuildDescriptors(const DeviceDescription& desc) {
    const StringTable strings = BuildStringTable(desc);
    Bytes out;
    out.push_back(18);
    out.push_back(1);  // DEVICE
    PutLe16(out, desc.bcdUsb);
    out.push_back(desc.deviceClass);
    out.push_back(desc.deviceSubClass);
    out.push_back(desc.deviceProtocol);
    out.push_back(desc.maxPacketSize0);
    PutLe16(out, desc.vendorId);
    PutLe16(out, desc.productId);
    PutLe16(out, desc.bcdDevice);
    out.push_back(strings.Find(desc.manufacturer));
    out.push_back(strings.Find(desc.product));
    out.push_back(strings.Find(desc.serialNumber));
    out.push_back(1);  // one configuration

    Bytes config;
    config.push_back(9);
    config.push_back(2);  // CONFIGURATION
    PutLe16(config, 0);   // total length, filled below
    // Counts interfaces, not alternate settings: an interface with two settings adds one here but
    // writes two INTERFACE descriptors below.
    config.push_back(static_cast<uint8_t>(desc.interfaces.size()));
    config.push_back(desc.configurationValue);
    config.push_back(0);
    config.push_back(0x80);  // bus powered
    config.push_back(50);    // 100 mA
    for (const auto& iface : desc.interfaces) {
        for (const auto& alt : iface.altSettings) {
            config.push_back(9);
            config.push_back(4);  // INTERFACE
            config.push_back(iface.number);
            config.push_back(alt.alternate);
            config.push_back(static_cast<uint8_t>(alt.endpoints.size()));
            config.push_back(alt.interfaceClass);
            config.push_back(alt.interfaceSubClass);
            config.push_back(alt.interfaceProtocol);
            config.push_back(strings.Find(alt.name));
            // Class descriptors must stand between their interface and its endpoints, since a
            // parser assigns them by position.
            config.insert(config.end(), alt.classDescriptors.begin(), alt.classDescriptors.end());
            for (const auto& ep : alt.endpoints) {
                config.push_back(7);
                config.push_back(5);  // ENDPOINT
                config.push_back(ep.address);
                config.push_back(ep.attributes);
                PutLe16(config, ep.maxPacketSize);
                config.push_back(ep.interval);
            }
        }
    }
    // The total covers the configuration header and all that follows it, but not the 18 device
    // bytes. A VendorBulk device gives 9 + 9 + 2 * 7 = 32, stored as 0x20, 0x00; this must come
    // after the last append.
    config[2] = static_cast<uint8_t>(config.size() & 0xFF);
    config[3] = static_cast<uint8_t>(config.size() >> 8);
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

}  // namespace usbsim
