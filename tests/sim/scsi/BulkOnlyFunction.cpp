#include "sim/scsi/BulkOnlyFunction.h"

#include <algorithm>

namespace scsisim {

namespace {

constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr uint8_t kFlagDataIn = 0x80;
constexpr uint8_t kCswPassed = 0;
constexpr uint8_t kCswFailed = 1;

uint32_t Le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void PutLe32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

usbsim::DeviceDescription BulkOnlyDescription(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address) {
    usbsim::DeviceDescription desc;
    desc.vendorId = vendor;
    desc.productId = product;
    desc.busNumber = bus;
    desc.deviceAddress = address;
    desc.manufacturer = "SIM";
    desc.product = "SIM MASS STORAGE";
    usbsim::AltSettingDescription setting;
    setting.interfaceClass = 0x08;
    setting.interfaceSubClass = 0x06;
    setting.interfaceProtocol = 0x50;
    setting.endpoints = {{kBulkOnlyOutEndpoint, usbsim::kEpBulk, 512, 0}, {kBulkOnlyInEndpoint, usbsim::kEpBulk, 512, 0}};
    usbsim::InterfaceDescription iface;
    iface.number = 0;
    iface.altSettings = {setting};
    iface.kernelDriver = "usb-storage";
    desc.interfaces = {iface};
    return desc;
}

BulkOnlyFunction::BulkOnlyFunction(usbsim::Device& device, ScsiTarget& target) : m_target(target) {
    device.SetOutHandler(
        [this](usbsim::Device& d, uint8_t endpoint, const Bytes& data) { return OnOut(d, endpoint, data); });
}

std::vector<CbwRecord> BulkOnlyFunction::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void BulkOnlyFunction::ClearCommands() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
    m_waitingData.reset();
}

void BulkOnlyFunction::InjectStatusFault(StatusFault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusFault = fault;
}

void BulkOnlyFunction::StallNextDataIn(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stallDataInAfter = bytes;
}

void BulkOnlyFunction::StallNextDataOut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stallDataOut = true;
}

void BulkOnlyFunction::StallNextStatusOnce() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stallStatusOnce = true;
}

void BulkOnlyFunction::SendDataWithStatus(bool together) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_together = together;
}

Bytes BulkOnlyFunction::StatusWrapper(uint32_t tag, uint32_t residue, uint8_t status) {
    std::optional<StatusFault> fault;
    std::swap(fault, m_statusFault);
    Bytes csw;
    PutLe32(csw, fault && fault->kind == StatusFault::Kind::WrongSignature ? 0x58425355 : kCswSignature);
    PutLe32(csw, fault && fault->kind == StatusFault::Kind::WrongTag ? tag + 1 : tag);
    PutLe32(csw, residue);
    csw.push_back(fault && fault->kind == StatusFault::Kind::Status ? fault->status : status);
    if (fault && fault->kind == StatusFault::Kind::Short) csw.pop_back();
    return csw;
}

usbsim::OutResult BulkOnlyFunction::OnOut(usbsim::Device& device, uint8_t endpoint, const Bytes& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != kBulkOnlyOutEndpoint) return usbsim::OutResult::Accept();

    if (m_waitingData) {
        CbwRecord& cbw = m_commands[*m_waitingData];
        if (m_stallDataOut) {
            m_stallDataOut = false;
            m_waitingData.reset();
            Finish(device, cbw, true);
            return usbsim::OutResult::Stall();
        }
        const size_t room = cbw.dataLength - cbw.data.size();
        const size_t taken = std::min(room, data.size());
        cbw.data.insert(cbw.data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
        if (cbw.data.size() == cbw.dataLength) {
            m_waitingData.reset();
            Finish(device, cbw, false);
        }
        return usbsim::OutResult::Accept();
    }

    CbwRecord cbw;
    if (data.size() == kCbwBytes) {
        cbw.signature = Le32(data.data());
        cbw.tag = Le32(data.data() + 4);
        cbw.dataLength = Le32(data.data() + 8);
        cbw.flags = data[12];
        cbw.lun = data[13];
        cbw.cdbLength = data[14];
        cbw.cdb.assign(data.begin() + 15, data.end());
    }
    m_commands.push_back(cbw);
    // Anything but a good wrapper is taken and answered with nothing.
    if (data.size() != kCbwBytes || cbw.signature != kCbwSignature) return usbsim::OutResult::Accept();
    if ((cbw.flags & kFlagDataIn) == 0 && cbw.dataLength > 0) {
        m_waitingData = m_commands.size() - 1;
        return usbsim::OutResult::Accept();
    }
    Finish(device, m_commands.back(), false);
    return usbsim::OutResult::Accept();
}

void BulkOnlyFunction::Finish(usbsim::Device& device, CbwRecord& cbw, bool dataStalled) {
    ScsiCommand command;
    command.cdb.assign(cbw.cdb.begin(), cbw.cdb.begin() + std::min<size_t>(cbw.cdbLength, cbw.cdb.size()));
    command.lun = cbw.lun;
    const bool in = (cbw.flags & kFlagDataIn) != 0 && cbw.dataLength > 0;
    if (in) {
        command.direction = Direction::FromDevice;
        command.dataInLength = cbw.dataLength;
    } else if (cbw.dataLength > 0) {
        command.direction = Direction::ToDevice;
        command.dataOut = cbw.data;
    }
    const ScsiResult answer = m_target.Execute(command);
    uint8_t status = answer.status == kStatusGood && !dataStalled ? kCswPassed : kCswFailed;

    Bytes dataIn;
    if (in) dataIn.assign(answer.dataIn.begin(), answer.dataIn.begin() + std::min<size_t>(answer.dataIn.size(), cbw.dataLength));
    bool stallIn = false;
    if (in && m_stallDataInAfter) {
        dataIn.resize(std::min(dataIn.size(), *m_stallDataInAfter));
        m_stallDataInAfter.reset();
        stallIn = true;
    }
    const uint32_t transferred = in ? static_cast<uint32_t>(dataIn.size()) : static_cast<uint32_t>(cbw.data.size());
    const Bytes csw = StatusWrapper(cbw.tag, cbw.dataLength - transferred, status);

    if (in && m_together && !stallIn) {
        Bytes both = dataIn;
        both.insert(both.end(), csw.begin(), csw.end());
        device.QueueIn(kBulkOnlyInEndpoint, both);
        return;
    }
    if (in && !dataIn.empty()) device.QueueIn(kBulkOnlyInEndpoint, dataIn);
    if (stallIn) device.QueueInStall(kBulkOnlyInEndpoint);
    if (m_stallStatusOnce) {
        m_stallStatusOnce = false;
        device.QueueInStall(kBulkOnlyInEndpoint);
    }
    device.QueueIn(kBulkOnlyInEndpoint, csw);
}

}  // namespace scsisim
