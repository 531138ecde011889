/*
 * Plays the device end of the transport through two handlers hung on the emulated device. Bulk OUT
 * transfers reach OnOut, which sorts them into wrapper bytes and data-out bytes; Finish then runs
 * the command on the target and queues data and status on bulk IN. A command with data-in or no
 * data finishes once its wrapper is in, while one with data-out waits for its bytes or a stall.
 * One mutex guards the records, the pending state and the armed faults, which must be set before
 * the command they are meant for.
 */
#include "sim/scsi/BulkOnlyFunction.h"

#include <algorithm>

namespace scsisim {

namespace {

constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr uint8_t kFlagDataIn = 0x80;
constexpr uint8_t kCswPassed = 0;
constexpr uint8_t kCswFailed = 1;
// Bulk-only mass storage reset: class request to the interface.
constexpr uint8_t kResetRequestType = 0x21;
constexpr uint8_t kResetRequest = 0xFF;

// Reads four bytes, lowest first, whatever the host's byte order: 55 53 42 43 gives 0x43425355.
// The casts come before the shifts so that at[3] << 24 cannot overflow a signed int.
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

// The handlers capture this and nothing here takes them off again, so the object must stay alive
// as long as the device may call them.
BulkOnlyFunction::BulkOnlyFunction(usbsim::Device& device, ScsiTarget& target) : m_target(target) {
    device.SetOutHandler(
        [this](usbsim::Device& d, uint8_t endpoint, const Bytes& data) { return OnOut(d, endpoint, data); });
    device.SetControlHandler(
        [this](usbsim::Device& d, const usbsim::ControlSetup& setup, const Bytes&) { return OnControl(d, setup); });
}

std::vector<CbwRecord> BulkOnlyFunction::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// m_waitingData is an index into m_commands and must go with the list; a command still waiting for
// data is dropped and never reaches the target.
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

void BulkOnlyFunction::AnswerNextLate(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lateBy = delay;
}

void BulkOnlyFunction::EmptyPacketBeforeNextStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emptyBeforeStatus = true;
}

void BulkOnlyFunction::OverlongNextDataIn(size_t extra) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_overlongBy = extra;
}

void BulkOnlyFunction::TakePartOfNextWrapper(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_takePartOfWrapper = bytes;
}

int BulkOnlyFunction::ResetRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

usbsim::ControlResult BulkOnlyFunction::OnControl(usbsim::Device& device, const usbsim::ControlSetup& setup) {
    if (setup.requestType != kResetRequestType || setup.request != kResetRequest || setup.value != 0 ||
        setup.length != 0) {
        return usbsim::ControlResult::Stall();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_resets;
    // The command in hand is dropped with all it still had to send; the
    // device waits for a fresh wrapper.
    m_waitingData.reset();
    // A part left here would be joined to the next wrapper: 10 old bytes and 31 new ones make 41,
    // which OnWrapper does not run.
    m_wrapperSoFar.clear();
    device.ClearIn(kBulkOnlyInEndpoint);
    return usbsim::ControlResult::Data({});
}

Bytes BulkOnlyFunction::StatusWrapper(uint32_t tag, uint32_t residue, uint8_t status) {
    std::optional<StatusFault> fault;
    // Swapping with an empty optional takes the fault and disarms it in one step, so only one
    // wrapper is spoiled.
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

    // The pending data phase is checked first, since a data transfer of 31 bytes would otherwise
    // be read as a new wrapper.
    if (m_waitingData) {
        CbwRecord& cbw = m_commands[*m_waitingData];
        if (m_stallDataOut) {
            m_stallDataOut = false;
            m_waitingData.reset();
            // The command still runs, with the bytes that came before the stall, and its status is
            // failed. If 512 bytes were due and none had come, the residue is 512.
            Finish(device, cbw, true);
            return usbsim::OutResult::Stall();
        }
        // Bytes beyond the announced length are dropped: with 1000 of 1024 stored, a transfer of
        // 512 adds 24. The stored size therefore never passes dataLength and the subtraction
        // cannot wrap.
        const size_t room = cbw.dataLength - cbw.data.size();
        const size_t taken = std::min(room, data.size());
        cbw.data.insert(cbw.data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
        if (cbw.data.size() == cbw.dataLength) {
            m_waitingData.reset();
            Finish(device, cbw, false);
        }
        return usbsim::OutResult::Accept();
    }

    if (!m_wrapperSoFar.empty()) {
        // The rest of a wrapper that came in parts.
        Bytes whole = m_wrapperSoFar;
        whole.insert(whole.end(), data.begin(), data.end());
        m_wrapperSoFar.clear();
        OnWrapper(device, whole);
        return usbsim::OutResult::Accept();
    }
    if (m_takePartOfWrapper && data.size() == kCbwBytes) {
        const size_t taken = std::min(*m_takePartOfWrapper, data.size());
        m_takePartOfWrapper.reset();
        m_wrapperSoFar.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
        return usbsim::OutResult::Partial(taken);
    }
    OnWrapper(device, data);
    return usbsim::OutResult::Accept();
}

void BulkOnlyFunction::OnWrapper(usbsim::Device& device, const Bytes& data) {
    CbwRecord cbw;
    // The fixed offsets need all 31 bytes; a transfer of any other size is still recorded, with
    // its fields left at zero.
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
    if (data.size() != kCbwBytes || cbw.signature != kCbwSignature) return;
    // With a length of 0 there is no data phase to wait for, so the command runs at once whatever
    // its direction flag.
    if ((cbw.flags & kFlagDataIn) == 0 && cbw.dataLength > 0) {
        m_waitingData = m_commands.size() - 1;
        return;
    }
    Finish(device, m_commands.back(), false);
}

// What is queued on bulk IN follows the order data, data stall, status stall, empty packet, status
// wrapper; all but the last are optional.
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
    // m_mutex is held here, so the target must not call back into this object. Its sense data goes
    // no further, as the status wrapper has no room for it.
    const ScsiResult answer = m_target.Execute(command);
    uint8_t status = answer.status == kStatusGood && !dataStalled ? kCswPassed : kCswFailed;

    Bytes dataIn;
    if (in) dataIn.assign(answer.dataIn.begin(), answer.dataIn.begin() + std::min<size_t>(answer.dataIn.size(), cbw.dataLength));
    if (in && m_overlongBy > 0) {
        // Past the length asked for: the device is out of step with the host.
        dataIn.resize(cbw.dataLength + m_overlongBy, 0xEE);
        m_overlongBy = 0;
    }
    bool stallIn = false;
    if (in && m_stallDataInAfter) {
        dataIn.resize(std::min(dataIn.size(), *m_stallDataInAfter));
        m_stallDataInAfter.reset();
        stallIn = true;
    }
    // The cap at dataLength keeps the residue from wrapping below zero: 522 bytes sent for 512
    // leave 0, and 100 leave 412.
    const uint32_t transferred = in ? static_cast<uint32_t>(std::min<size_t>(dataIn.size(), cbw.dataLength))
                                    : static_cast<uint32_t>(cbw.data.size());
    const Bytes csw = StatusWrapper(cbw.tag, cbw.dataLength - transferred, status);
    const std::chrono::milliseconds late = m_lateBy;
    m_lateBy = std::chrono::milliseconds{0};

    // A data stall needs the two apart. An armed status stall or empty packet is not looked at on
    // this path and stays armed.
    if (in && m_together && !stallIn) {
        Bytes both = dataIn;
        both.insert(both.end(), csw.begin(), csw.end());
        device.QueueIn(kBulkOnlyInEndpoint, both, late);
        return;
    }
    if (in && !dataIn.empty()) device.QueueIn(kBulkOnlyInEndpoint, dataIn, late);
    if (stallIn) device.QueueInStall(kBulkOnlyInEndpoint, late);
    if (m_stallStatusOnce) {
        m_stallStatusOnce = false;
        device.QueueInStall(kBulkOnlyInEndpoint, late);
    }
    if (m_emptyBeforeStatus) {
        m_emptyBeforeStatus = false;
        device.QueueIn(kBulkOnlyInEndpoint, {}, late);
    }
    device.QueueIn(kBulkOnlyInEndpoint, csw, late);
}

}  // namespace scsisim
