// How a test describes one emulated USB device: ids, where it sits on the
// bus, its interfaces and endpoints, its strings and bound kernel drivers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usbsim {

using Bytes = std::vector<uint8_t>;

// Endpoint transfer types as in bmAttributes.
constexpr uint8_t kEpControl = 0;
constexpr uint8_t kEpIsochronous = 1;
constexpr uint8_t kEpBulk = 2;
constexpr uint8_t kEpInterrupt = 3;

// Bus speeds in Mbit/s as sysfs "speed" shows them; libusb reports a
// device's speed from there.
inline constexpr const char* kLowSpeed = "1.5";
inline constexpr const char* kFullSpeed = "12";
inline constexpr const char* kHighSpeed = "480";

struct EndpointDescription {
    uint8_t address = 0;          // bit 7 set for IN
    uint8_t attributes = kEpBulk;
    uint16_t maxPacketSize = 64;
    uint8_t interval = 0;
};

struct AltSettingDescription {
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0xFF;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::string name;             // interface string descriptor; empty = none
    Bytes classDescriptors;       // class-specific descriptors before the endpoints (HID, CCID, ...)
    std::vector<EndpointDescription> endpoints;
};

struct InterfaceDescription {
    uint8_t number = 0;
    std::vector<AltSettingDescription> altSettings;
    std::string kernelDriver;     // driver bound at plug-in; empty = none
};

struct DeviceDescription {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    uint16_t bcdUsb = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 64;
    uint8_t busNumber = 1;
    uint8_t deviceAddress = 2;
    std::string speed = kHighSpeed;  // the bus speed the device runs at
    // Port chain below the root hub, as in the sysfs name "<bus>-<ports>",
    // e.g. "1" or "1.3". Empty: the device address is used as the port.
    std::string ports;
    uint8_t configurationValue = 1;
    std::string manufacturer;     // empty strings get no descriptor
    std::string product;
    std::string serialNumber;
    std::vector<InterfaceDescription> interfaces;

    // A device with one vendor-class interface 0 holding bulk OUT 0x01 and
    // bulk IN 0x81, the shape of the fingerprint modules.
    static DeviceDescription VendorBulk(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address);
    // A device with one HID interface 0 (class 3, its HID class descriptor)
    // holding interrupt OUT 0x01 and interrupt IN 0x81 whose packets are one
    // report of reportSize bytes, the shape of the keys, wallets, readers and
    // HID fingerprint modules. kernelDriver: the driver bound at plug-in.
    static DeviceDescription HidInterrupt(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address,
                                          uint16_t reportSize, const std::string& kernelDriver = "");

    // Gives every endpoint of this address the bInterval interval (as a
    // device may declare it, in or out of range).
    DeviceDescription& WithInterval(uint8_t endpointAddress, uint8_t interval);
    // Runs the device at this bus speed.
    DeviceDescription& WithSpeed(const std::string& busSpeed);
};

// Addresses of the endpoints HidInterrupt gives.
constexpr uint8_t kHidOutEndpoint = 0x01;
constexpr uint8_t kHidInEndpoint = 0x81;

// Binary descriptors as the kernel shows them in sysfs "descriptors":
// the device descriptor followed by the configuration with all its parts.
Bytes BuildDescriptors(const DeviceDescription& desc);

// String descriptor indexes that BuildDescriptors assigns.
struct StringTable {
    std::vector<std::string> strings;  // index i+1 holds strings[i]
    uint8_t Find(const std::string& text) const;  // 0 when absent or empty
};
StringTable BuildStringTable(const DeviceDescription& desc);

}  // namespace usbsim
