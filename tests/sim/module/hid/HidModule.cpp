/*
 * Connects a module engine to an emulated HID report device: each frame the device delivers goes
 * to answer, which asks the test's override first and the engine second, and returns the bytes to
 * send or nothing for silence.
 */
#include "sim/module/hid/HidModule.h"

namespace modulesim {

HidModule::HidModule(usbsim::Testbed& testbed, ModuleEngine& engine, uint8_t bus, uint8_t address, uint16_t vendor,
                     uint16_t product, uint8_t inInterval, const std::string& busSpeed)
    : m_engine(engine) {
    // The callback uses this object's mutex and override. m_reports is declared last and so
    // destroyed first, while both still exist.
    m_reports = std::make_unique<hidsim::HidReportDevice>(
        testbed,
        usbsim::DeviceDescription::HidInterrupt(vendor, product, bus, address, 64)
            .WithInterval(usbsim::kHidInEndpoint, inInterval)
            .WithSpeed(busSpeed),
        hidsim::TrainFormat{}, [this](const hidsim::Bytes& frame) { return answer(frame); });
}

void HidModule::setAnswerOverride(AnswerOverride answerOverride) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_override = std::move(answerOverride);
}

std::optional<Bytes> HidModule::answer(const Bytes& frame) {
    AnswerOverride answerOverride;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Works on a copy so that the override runs without the lock and may itself call
        // setAnswerOverride.
        answerOverride = m_override;
    }
    if (answerOverride) {
        if (std::optional<Bytes> played = answerOverride(frame)) return played;
    }
    EngineReply reply = m_engine.handleBody(frame);
    if (reply.silent) return std::nullopt;
    if (reply.keepBytes && *reply.keepBytes < reply.body.size()) reply.body.resize(*reply.keepBytes);
    return reply.body;
}

}  // namespace modulesim
