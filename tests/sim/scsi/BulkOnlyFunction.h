// The device side of the USB Mass Storage Bulk-Only Transport on an
// emulated USB device of the kit in ../usb: command block wrappers on the
// bulk OUT endpoint, the data phase, and command status wrappers with tag,
// residue and status on the bulk IN endpoint. Each command goes to a
// ScsiTarget. Faults for the next command: a status wrapper with another
// tag, signature or status, or cut short; a stalled data phase; a status
// read that stalls once; data and status in one transfer; everything sent
// late; an empty packet before the status; more data than asked for; only
// part of the command block wrapper taken. The class reset request (bulk-only
// reset) drops the command in hand and everything still to be sent, as a
// real device does; a test hangs the device up with Device::Unplug.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/scsi/ScsiTarget.h"
#include "sim/usb/UsbSimDevice.h"

namespace scsisim {

constexpr uint8_t kBulkOnlyOutEndpoint = 0x01;
constexpr uint8_t kBulkOnlyInEndpoint = 0x81;
constexpr size_t kCbwBytes = 31;
constexpr size_t kCswBytes = 13;

// A device with one mass-storage interface 0 (class 8, subclass 6, protocol
// 0x50) holding bulk OUT 0x01 and bulk IN 0x81, bound to "usb-storage".
usbsim::DeviceDescription BulkOnlyDescription(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address);

// One command block wrapper as the device read it, with its data-out bytes.
struct CbwRecord {
    uint32_t signature = 0;
    uint32_t tag = 0;
    uint32_t dataLength = 0;
    uint8_t flags = 0;
    uint8_t lun = 0;
    uint8_t cdbLength = 0;
    Bytes cdb;   // the 16 bytes of the field
    Bytes data;  // data-out bytes received
};

struct StatusFault {
    enum class Kind { WrongTag, WrongSignature, Status, Short };
    Kind kind = Kind::Status;
    uint8_t status = 0;
};

class BulkOnlyFunction {
public:
    BulkOnlyFunction(usbsim::Device& device, ScsiTarget& target);
    BulkOnlyFunction(const BulkOnlyFunction&) = delete;
    BulkOnlyFunction& operator=(const BulkOnlyFunction&) = delete;

    std::vector<CbwRecord> Commands() const;
    void ClearCommands();

    // The status wrapper of the next command.
    void InjectStatusFault(StatusFault fault);
    // The next read sends `bytes` bytes of its data, then stalls.
    void StallNextDataIn(size_t bytes);
    // The next write's data phase is stalled.
    void StallNextDataOut();
    // The next status read stalls once before the wrapper comes.
    void StallNextStatusOnce();
    // Reads answer their data and status wrapper in one transfer.
    void SendDataWithStatus(bool together);
    // Everything the next command sends back (data and status) comes only
    // after this delay.
    void AnswerNextLate(std::chrono::milliseconds delay);
    // The next status wrapper follows an empty packet.
    void EmptyPacketBeforeNextStatus();
    // The next read's data phase runs this many bytes past what was asked.
    void OverlongNextDataIn(size_t extra);
    // The next wrapper transfer takes only its first `bytes` bytes; the
    // device waits for the rest of the 31.
    void TakePartOfNextWrapper(size_t bytes);
    // Class reset requests received.
    int ResetRequests() const;

private:
    usbsim::OutResult OnOut(usbsim::Device& device, uint8_t endpoint, const Bytes& data);
    usbsim::ControlResult OnControl(usbsim::Device& device, const usbsim::ControlSetup& setup);
    // Takes a whole wrapper; called with m_mutex held.
    void OnWrapper(usbsim::Device& device, const Bytes& data);
    // Runs the command and queues what follows it; called with m_mutex held.
    void Finish(usbsim::Device& device, CbwRecord& cbw, bool dataStalled);
    Bytes StatusWrapper(uint32_t tag, uint32_t residue, uint8_t status);

    ScsiTarget& m_target;
    mutable std::mutex m_mutex;
    std::vector<CbwRecord> m_commands;
    std::optional<size_t> m_waitingData;  // index of the command whose data-out is arriving
    std::optional<StatusFault> m_statusFault;
    std::optional<size_t> m_stallDataInAfter;
    bool m_stallDataOut = false;
    bool m_stallStatusOnce = false;
    bool m_together = false;
    std::chrono::milliseconds m_lateBy{0};
    bool m_emptyBeforeStatus = false;
    size_t m_overlongBy = 0;
    std::optional<size_t> m_takePartOfWrapper;
    Bytes m_wrapperSoFar;  // the part of a wrapper taken so far
    int m_resets = 0;
};

}  // namespace scsisim
