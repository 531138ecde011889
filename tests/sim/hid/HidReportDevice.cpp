#include "sim/hid/HidReportDevice.h"

namespace hidsim {

HidReportDevice::HidReportDevice(usbsim::Testbed& testbed, const usbsim::DeviceDescription& desc, TrainFormat format,
                                 CommandHandler handler)
    : HidReportDevice(testbed, desc, format,
                      ChannelJudge{[handler = std::move(handler), channel = format.channel,
                                    trailing = format.trailingReport](uint8_t, const Bytes& command)
                                       -> std::optional<Answer> {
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
    m_device.SetOutHandler([this](usbsim::Device&, uint8_t endpoint, const usbsim::Bytes& data) {
        return onOut(endpoint, data);
    });
}

HidReportDevice::~HidReportDevice() { m_device.SetOutHandler({}); }

void HidReportDevice::failNextReport(usbsim::OutResult result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(result);
}

void HidReportDevice::queueBeforeAnswer(Bytes report) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeAnswer.push_back(std::move(report));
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
    m_testbed.RemoveDevice(m_device);
}

usbsim::OutResult HidReportDevice::onOut(uint8_t endpoint, const Bytes& report) {
    std::optional<Bytes> command;
    uint8_t channel = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_faults.empty()) {
            const usbsim::OutResult fault = m_faults.front();
            m_faults.pop_front();
            return fault;
        }
        if (endpoint != usbsim::kHidOutEndpoint) return usbsim::OutResult::Stall();
        command = m_train.take(report);
        if (command) m_commands.push_back(*command);
        channel = m_train.lastChannel();
    }
    if (!command) return usbsim::OutResult::Accept();
    const std::optional<Answer> answer = m_handler ? m_handler(channel, *command) : std::nullopt;
    if (!answer) return usbsim::OutResult::Accept();
    std::deque<Bytes> before;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        before.swap(m_beforeAnswer);
    }
    for (Bytes& queued : before) m_device.QueueIn(usbsim::kHidInEndpoint, std::move(queued));
    for (Bytes& piece : m_train.cut(answer->data, answer->firstByte, answer->trailingReport)) {
        m_device.QueueIn(usbsim::kHidInEndpoint, std::move(piece));
    }
    return usbsim::OutResult::Accept();
}

}  // namespace hidsim
