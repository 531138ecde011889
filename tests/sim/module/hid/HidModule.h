// The simulated module behind an emulated HID interface, as the HID
// match-on-chip modules carry it: each report train from the host holds one
// module frame, and the module's answer frame goes back as a train of
// 64-byte "TRVX" reports on channel C0, followed by one trailing report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/hid/HidReportDevice.h"
#include "sim/module/ModuleEngine.h"

namespace modulesim {

class HidModule {
public:
    // The HID module row (0x7e4b:0x0f01) unless other ids are given; its
    // interrupt IN endpoint declares bInterval inInterval, and it runs at
    // the bus speed busSpeed.
    HidModule(usbsim::Testbed& testbed, ModuleEngine& engine, uint8_t bus = 1, uint8_t address = 2,
              uint16_t vendor = 0x7e4b, uint16_t product = 0x0f01, uint8_t inInterval = 1,
              const std::string& busSpeed = usbsim::kHighSpeed);

    hidsim::HidReportDevice& reports() { return *m_reports; }
    usbsim::Device& device() { return m_reports->device(); }
    std::string pathName() const { return m_reports->pathName(); }

    // Answers a command frame in the engine's place when it gives a frame:
    // the test plays a reply the engine would never send.
    using AnswerOverride = std::function<std::optional<Bytes>(const Bytes& frame)>;
    void setAnswerOverride(AnswerOverride answerOverride);

private:
    std::optional<Bytes> answer(const Bytes& frame);

    ModuleEngine& m_engine;
    std::mutex m_mutex;
    AnswerOverride m_override;
    std::unique_ptr<hidsim::HidReportDevice> m_reports;
};

}  // namespace modulesim
