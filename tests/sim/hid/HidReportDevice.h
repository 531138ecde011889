// A device that speaks report trains behind an emulated HID interface of the
// USB kit: every interrupt OUT transfer is one report from the host; each
// complete command goes to the device's command handler, whose answer is cut
// into reports and queued on interrupt IN. Faults for the next report, and
// reports of another channel before an answer, can be injected. Any device
// family on the HID transport (the HID module, the fingerprint keys, later
// the lock module, the multi-card reader, the e-wallet) plays its commands
// through one of these.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/hid/ReportTrain.h"
#include "sim/usb/AnswerFault.h"
#include "sim/usb/UsbSimDevice.h"
#include "sim/usb/UsbSimTestbed.h"

namespace hidsim {

class HidReportDevice {
public:
    // The answer to one command; nullopt: the device stays silent.
    using CommandHandler = std::function<std::optional<Bytes>(const Bytes& command)>;
    // An answer whose first report carries firstByte where the channel byte
    // stands (a status byte), with or without the trailing report.
    struct Answer {
        uint8_t firstByte = 0;
        Bytes data;
        bool trailingReport = true;
    };
    // For devices that judge the command's channel byte themselves; handed
    // in wrapped, so that a null command handler stays unambiguous.
    using ChannelHandler = std::function<std::optional<Answer>(uint8_t channel, const Bytes& command)>;
    struct ChannelJudge {
        ChannelHandler handler;
    };

    HidReportDevice(usbsim::Testbed& testbed, const usbsim::DeviceDescription& desc, TrainFormat format,
                    CommandHandler handler);
    HidReportDevice(usbsim::Testbed& testbed, const usbsim::DeviceDescription& desc, TrainFormat format,
                    ChannelJudge judge);
    ~HidReportDevice();
    HidReportDevice(const HidReportDevice&) = delete;
    HidReportDevice& operator=(const HidReportDevice&) = delete;

    usbsim::Device& device() { return m_device; }
    // "%04x:%04x:%02x" of bus, address and interface 0.
    std::string pathName() const { return m_device.PathName(0); }

    // The next OUT transfer ends as given (stall, silence, partial, failure)
    // and is not read as part of a train; calls queue up, one per transfer.
    void failNextReport(usbsim::OutResult result);
    // Queued on interrupt IN ahead of the next answer.
    void queueBeforeAnswer(Bytes report);
    // The reports of the next answer become readable only after delay: the
    // device answers after the host gave up waiting, and the reports stay
    // in the pipe for whoever reads next.
    void answerNextLate(std::chrono::milliseconds delay);
    // The first report of the next answer runs extraBytes past the report
    // size; a host reading reports of that size finds the excess as a
    // report of its own.
    void answerNextOverLong(size_t extraBytes);
    // The next answer never comes (the device lost the command).
    void loseNextAnswer();
    // The further reports of the next answer count their sequence bytes
    // from first instead of 0, by step (0: every one numbered first).
    void answerNextWithSequenceFrom(uint8_t first, uint8_t step = 1);
    // Commands received whole, in order.
    std::vector<Bytes> commands() const;
    // Reports of a format other than the device's.
    size_t refusedReports() const;
    // Pulls the device out of the bus (clients' transfers end with "no device").
    void unplug();

private:
    usbsim::OutResult onOut(uint8_t endpoint, const Bytes& report);

    usbsim::Testbed& m_testbed;
    usbsim::Device& m_device;
    ChannelHandler m_handler;
    mutable std::mutex m_mutex;
    ReportTrain m_train;
    std::deque<usbsim::OutResult> m_faults;
    std::deque<Bytes> m_beforeAnswer;
    usbsim::AnswerFault m_next;
    struct Numbering {
        uint8_t first;
        uint8_t step;
    };
    std::optional<Numbering> m_nextNumbering;
    std::vector<Bytes> m_commands;
    bool m_plugged = true;
};

}  // namespace hidsim
