/*
 * Connects a simulated USB device to a command handler. onOut feeds OUT reports to the ReportTrain
 * and, once a command is whole, calls the handler, cuts its answer into reports and queues them on
 * interrupt IN. The other methods mostly arm faults or read back state under the mutex that onOut
 * also takes. A report fault is used up when a report arrives, an answer fault only once the
 * handler has given an answer.
 */
#include "sim/hid/HidReportDevice.h"

#include <utility>

namespace hidsim {

HidReportDevice::HidReportDevice(usbsim::Testbed& testbed, const usbsim::DeviceDescription& desc, TrainFormat format,
                                 CommandHandler handler)
    : HidReportDevice(testbed, desc, format,
                      ChannelJudge{[handler = std::move(handler), channel = format.channel,
                                    trailing = format.trailingReport](uint8_t, const Bytes& command)
                                       -> std::optional<Answer> {
                          // An empty command handler makes the device silent on every command.
                          std::optional<Bytes> data = handler ? handler(command) : std::nullopt;
                          if (!data) return std::nullopt;
                          return Answer{channel, std::move(*data), trailing};
                      }}) {}

HidReportDevice::HidReportDevice(usbsim::Testbed& testbed, const usbsim::DeviceDescription& desc, TrainFormat format,
                                 ChannelJudge judge)
    : m_testbed(testbed),
      m_device(testbed.AddDevice(desc)),
      m_handler(std::move(judge.handler)),
      m_train(std::move(format)) {
    // Installed last, when the members that onOut uses are ready.
    m_device.SetOutHandler([this](usbsim::Device&, uint8_t endpoint, const usbsim::Bytes& data) {
        return onOut(endpoint, data);
    });
}

// The callback holds this pointer and the device is only referenced here, so it must be detached
// before the members go.
HidReportDevice::~HidReportDevice() { m_device.SetOutHandler({}); }

void HidReportDevice::failNextReport(usbsim::OutResult result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(result);
}

void HidReportDevice::queueBeforeAnswer(Bytes report) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeAnswer.push_back(std::move(report));
}

// Late, over-long and lost are kept together in m_next, so several can be armed for the same
// answer.
void HidReportDevice::answerNextLate(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.late = delay;
}

void HidReportDevice::answerNextOverLong(size_t extraBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.overLongBy = extraBytes;
}

void HidReportDevice::loseNextAnswer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.lost = true;
}

void HidReportDevice::answerNextWithSequenceFrom(uint8_t first, uint8_t step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextNumbering = Numbering{first, step};
}

std::vector<Bytes> HidReportDevice::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

size_t HidReportDevice::refusedReports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_train.refused();
}

void HidReportDevice::unplug() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged) return;
        m_plugged = false;
    }
    // Called with the lock released, so an onOut running meanwhile can still take it.
    m_testbed.RemoveDevice(m_device);
}

usbsim::OutResult HidReportDevice::onOut(uint8_t endpoint, const Bytes& report) {
    std::optional<Bytes> command;
    uint8_t channel = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A faulted report never reaches the train, so the expected sequence number stays and the
        // host can send the same report again.
        if (!m_faults.empty()) {
            const usbsim::OutResult fault = m_faults.front();
            m_faults.pop_front();
            return fault;
        }
        if (endpoint != usbsim::kHidOutEndpoint) return usbsim::OutResult::Stall();
        command = m_train.take(report);
        // Recorded before the handler runs, so commands left without an answer are listed too.
        if (command) m_commands.push_back(*command);
        channel = m_train.lastChannel();
    }
    if (!command) return usbsim::OutResult::Accept();
    // Runs unlocked, so the handler may call methods such as commands or loseNextAnswer on this
    // object. An answer fault armed there already applies to this answer.
    const std::optional<Answer> answer = m_handler ? m_handler(channel, *command) : std::nullopt;
    if (!answer) return usbsim::OutResult::Accept();
    std::deque<Bytes> before;
    usbsim::AnswerFault fault;
    std::optional<Numbering> numbering;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        before.swap(m_beforeAnswer);
        fault = m_next.take();
        numbering = std::exchange(m_nextNumbering, std::nullopt);
    }
    // The queued reports and the numbering have been taken by now, so they are dropped along with
    // the lost answer.
    if (fault.lost) return usbsim::OutResult::Accept();
    std::vector<Bytes> reports = m_train.cut(answer->data, answer->firstByte, answer->trailingReport);
    const size_t dataReports = reports.size() - (answer->trailingReport ? 1 : 0);
    // The sequence byte stands right after the header in further data reports; the trailing report
    // has none. With first 5 and step 2, reports 1, 2 and 3 get 5, 7 and 9, and sums above 255
    // wrap.
    if (numbering) {
        const size_t at = m_train.format().answerHeader.size();
        for (size_t i = 1; i < dataReports; ++i) {
            reports[i][at] = static_cast<uint8_t>(numbering->first + numbering->step * (i - 1));
        }
    }
    if (!reports.empty()) fault.stretch(reports.front());
    for (Bytes& queued : before) m_device.QueueIn(usbsim::kHidInEndpoint, std::move(queued));
    for (Bytes& piece : reports) m_device.QueueIn(usbsim::kHidInEndpoint, std::move(piece), fault.late);
    return usbsim::OutResult::Accept();
}

}  // namespace hidsim
