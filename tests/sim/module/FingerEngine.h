// The match-on-chip part of the module: template slots and their bitmap,
// enrolment over a set number of presses, verification against one slot or a
// list, deletion, abort, the identifier area, and the scripted sensor.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleTypes.h"

namespace modulesim {

// What one module command gives back: a status byte and data, or silence.
struct CommandResult {
    uint8_t status = 0;
    Bytes data;
    bool silent = false;
};

class FingerEngine {
public:
    // Module status bytes of the capture states.
    static constexpr uint8_t kOk = 0x00;
    static constexpr uint8_t kEnrollWaiting = 0xE0;
    static constexpr uint8_t kGoodFinger = 0xE4;
    static constexpr uint8_t kRedundant = 0xE5;
    static constexpr uint8_t kBadImage = 0xE6;
    static constexpr uint8_t kEnrollNoFinger = 0xE7;
    static constexpr uint8_t kEnrollPartial = 0xE8;
    static constexpr uint8_t kLiftFinger = 0xEB;
    static constexpr uint8_t kVerifyWaiting = 0xF0;
    static constexpr uint8_t kNoMatch = 0xF2;
    static constexpr uint8_t kVerifyNoFinger = 0xF4;
    static constexpr uint8_t kVerifyPartial = 0xF5;
    static constexpr uint8_t kStorageError = 0xF6;
    static constexpr uint8_t kWrongState = 0xFB;
    static constexpr uint8_t kRefused = 0xFC;

    static constexpr size_t kIdentifierRecordBytes = 64;
    // Offsets and lengths are 16-bit: the area covers every addressable record.
    static constexpr size_t kIdentifierAreaBytes = 1024 * kIdentifierRecordBytes;

    explicit FingerEngine(size_t slots);

    static bool isFingerCommand(uint8_t code);
    CommandResult handle(uint8_t code, const Bytes& data, const ModuleConfig& config);

    void pushEvents(const std::vector<FingerEvent>& events);
    size_t pendingEvents() const { return m_events.size(); }
    void clearEvents() { m_events.clear(); }

    // Slot → finger for every slot that holds a template.
    std::map<size_t, uint32_t> templates() const;
    bool setTemplate(size_t slot, uint32_t finger);
    void setSecondTable(const Bytes& table) { m_secondTable = table; }
    Bytes identifierArea(size_t offset, size_t length) const;

    // The capture stops (abort, restart, firmware switch).
    void stopCapture();
    // Format: every template and the identifier area are wiped.
    void format();

private:
    enum class Capture { Idle, Enrolling, EnrollDone, Verifying, VerifyDone, Image, ImageReady };

    CommandResult startEnroll(const Bytes& data, const ModuleConfig& config);
    CommandResult startVerify(std::vector<size_t> slots, uint16_t value);
    CommandResult poll(const ModuleConfig& config);
    CommandResult pollEnroll(const FingerEvent& event);
    CommandResult pollVerify(const FingerEvent& event, const ModuleConfig& config);
    CommandResult deleteTemplates(const Bytes& data);
    CommandResult compare(const Bytes& data);
    CommandResult readArea(const Bytes& data, const ModuleConfig& config);
    CommandResult writeArea(const Bytes& data, const ModuleConfig& config);
    CommandResult imageBlock(const Bytes& data, const ModuleConfig& config);
    Bytes indexTable() const;

    std::vector<std::optional<uint32_t>> m_templates;
    Bytes m_secondTable;
    Bytes m_area;
    std::deque<FingerEvent> m_events;

    Capture m_capture = Capture::Idle;
    size_t m_enrollSlot = 0;
    unsigned m_pressesNeeded = 0;
    unsigned m_pressesTaken = 0;
    std::optional<uint32_t> m_enrollFinger;
    std::vector<size_t> m_verifySlots;
    CommandResult m_finished;
};

}  // namespace modulesim
