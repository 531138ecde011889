/*
 * Plays the fingerprint commands on templates that are plain finger numbers held in slots. Start
 * commands put m_capture into a running state, and later polls or image state queries take
 * scripted events from m_events, one at a time, to move it on. Enrolment, verification and image
 * capture share that one state, so starting one ends another. A finished enrolment or verification
 * keeps its result in m_finished, which polls repeat until the capture is stopped or replaced.
 */
#include "sim/module/FingerEngine.h"

#include <algorithm>

namespace modulesim {

namespace {

// Module commands of the fingerprint family.
constexpr uint8_t kDeleteTemplates = 0x0C;
constexpr uint8_t kDeleteAll = 0x0D;
constexpr uint8_t kIndexTable = 0x1F;
constexpr uint8_t kSecondIndexTable = 0x1E;
constexpr uint8_t kStartEnroll = 0x31;
constexpr uint8_t kVerifyOne = 0x32;
constexpr uint8_t kVerifyList = 0x33;
constexpr uint8_t kPoll = 0xF1;
constexpr uint8_t kAbort = 0xF2;
constexpr uint8_t kCalibrate = 0x40;
constexpr uint8_t kCompare = 0xA3;
constexpr uint8_t kWriteArea = 0xA5;
constexpr uint8_t kReadArea = 0xA6;
constexpr uint8_t kImageType0 = 0x43;  // sensor images of types 0, 1 and 2
constexpr uint8_t kImageType1 = 0x44;
constexpr uint8_t kImageType2 = 0x45;
constexpr uint8_t kStartImageCapture = 0x46;  // the chunked image read
constexpr uint8_t kImageBlock = 0x47;
constexpr size_t kImageBlockBytes = 3400;

// Index tables never get shorter than this: 100 slots need 13 bytes but still give 32.
constexpr size_t kMinIndexTableBytes = 32;

CommandResult status(uint8_t value)
{
    return CommandResult{value, {}, false};
}

}  // namespace

FingerEngine::FingerEngine(size_t slots)
    : m_templates(slots), m_area(kIdentifierAreaBytes, 0x00)
{
    m_secondTable.assign(std::max(kMinIndexTableBytes, (slots + 7) / 8), 0x00);
}

// Lists the same codes as the cases of handle, so a new command has to be added in both places.
bool FingerEngine::isFingerCommand(uint8_t code)
{
    switch (code) {
    case kDeleteTemplates: case kDeleteAll: case kIndexTable: case kSecondIndexTable:
    case kStartEnroll: case kVerifyOne: case kVerifyList: case kPoll: case kAbort:
    case kCalibrate: case kCompare: case kWriteArea: case kReadArea:
        return true;
    case kImageType0: case kImageType1: case kImageType2:
    case kStartImageCapture: case kImageBlock:
        return true;
    default:
        return false;
    }
}

CommandResult FingerEngine::handle(uint8_t code, const Bytes& data, const ModuleConfig& config)
{
    switch (code) {
    case kDeleteTemplates:
        return deleteTemplates(data);
    case kDeleteAll:
        // Empties the slots without changing their number, and leaves the identifier area alone,
        // unlike format.
        std::fill(m_templates.begin(), m_templates.end(), std::nullopt);
        return status(kOk);
    case kIndexTable:
        return CommandResult{kOk, indexTable(), false};
    case kSecondIndexTable:
        return CommandResult{kOk, m_secondTable, false};
    case kStartEnroll:
        return startEnroll(data, config);
    case kVerifyOne:
        // The length is checked first because readU16 reads two bytes without knowing where the
        // data ends.
        if (data.size() != 4) return status(kRefused);
        return startVerify({readU16(data.data())}, readU16(data.data() + 2));
    case kVerifyList:
        if (!config.listVerification) return status(kRefused);
        // Each data byte is one slot number, so 05 09 means slots 5 and 9, and a list cannot name
        // a slot above 255.
        return startVerify(std::vector<size_t>(data.begin(), data.end()), 0);
    case kPoll:
        return poll(config);
    case kAbort:
        stopCapture();
        return status(kOk);
    case kCalibrate:
        return status(kOk);
    case kCompare:
        return compare(data);
    case kWriteArea:
        return writeArea(data, config);
    case kReadArea:
        return readArea(data, config);
    // The three codes are consecutive, so the distance from the first is the image's index: 0x44 -
    // 0x43 gives image 1.
    case kImageType0: case kImageType1: case kImageType2: {
        // A module whose sensor has no image of the type refuses the read.
        const Bytes& image = config.sensorImages[code - kImageType0];
        if (!data.empty() || image.empty()) return status(kRefused);
        return CommandResult{kOk, image, false};
    }
    case kStartImageCapture:
        if (!data.empty() || config.chunkedImage.empty()) return status(kRefused);
        // Ends a running enrolment or verification before the state changes, so its finger and
        // slot list do not linger.
        stopCapture();
        m_capture = Capture::Image;
        return status(kOk);
    case kImageBlock:
        return imageBlock(data, config);
    default:
        return status(kRefused);
    }
}

// The state query waits for a press from the scripted sensor, then gives
// the block count; blocks are asked for by number.
CommandResult FingerEngine::imageBlock(const Bytes& data, const ModuleConfig& config)
{
    if (m_capture != Capture::Image && m_capture != Capture::ImageReady) return status(kWrongState);
    // Rounds up so that a partial last block counts: 7000 bytes give 10399 / 3400 = 3 blocks.
    const size_t blocks = (config.chunkedImage.size() + kImageBlockBytes - 1) / kImageBlockBytes;
    if (data.size() == 2 && data[0] == 0x00 && data[1] == 0x00) {
        // Events are taken only until the press has come. After that the state query repeats the
        // block count and leaves the queue alone.
        if (m_capture == Capture::Image) {
            // With an empty queue the sensor acts as if it were still waiting for a finger.
            FingerEvent event = FingerEvent::of(FingerEvent::Kind::Waiting);
            if (!m_events.empty()) {
                event = m_events.front();
                m_events.pop_front();
            }
            using Kind = FingerEvent::Kind;
            switch (event.kind) {
            case Kind::Waiting: return status(kEnrollWaiting);
            case Kind::NoFinger: return status(kEnrollNoFinger);
            case Kind::Partial: return status(kEnrollPartial);
            case Kind::Lift: return status(kLiftFinger);
            case Kind::BadImage: return status(kBadImage);
            case Kind::Silence: return CommandResult{0, {}, true};
            // A redundant press is as good as a plain one here, since one touch is enough for an
            // image.
            case Kind::Press: case Kind::Redundant: m_capture = Capture::ImageReady; break;
            }
        }
        return CommandResult{kOk, {static_cast<uint8_t>(blocks)}, false};
    }
    if (data.size() == 2 && data[0] == 0x01 && m_capture == Capture::ImageReady && data[1] < blocks) {
        const size_t from = data[1] * kImageBlockBytes;
        // The last block may be short: with 7000 bytes, block 2 runs from 6800 to 7000.
        const size_t to = std::min(from + kImageBlockBytes, config.chunkedImage.size());
        return CommandResult{kOk, Bytes(config.chunkedImage.begin() + static_cast<std::ptrdiff_t>(from),
                                        config.chunkedImage.begin() + static_cast<std::ptrdiff_t>(to)),
                             false};
    }
    // Also reached by a block request that comes before the press, or one whose number is past the
    // end.
    return status(kRefused);
}

// New events queue behind those not yet taken, so scripts can be pushed in several parts.
void FingerEngine::pushEvents(const std::vector<FingerEvent>& events)
{
    m_events.insert(m_events.end(), events.begin(), events.end());
}

std::map<size_t, uint32_t> FingerEngine::templates() const
{
    std::map<size_t, uint32_t> out;
    for (size_t slot = 0; slot < m_templates.size(); ++slot)
        if (m_templates[slot]) out[slot] = *m_templates[slot];
    return out;
}

// Fills a slot directly, with no enrolment, and overwrites whatever the slot held.
bool FingerEngine::setTemplate(size_t slot, uint32_t finger)
{
    if (slot >= m_templates.size()) return false;
    m_templates[slot] = finger;
    return true;
}

Bytes FingerEngine::identifierArea(size_t offset, size_t length) const
{
    // Subtracting instead of adding keeps a huge length from wrapping around. The first test must
    // stay first, as it keeps the subtraction from going below zero.
    if (offset > m_area.size() || length > m_area.size() - offset) return {};
    return Bytes(m_area.begin() + static_cast<std::ptrdiff_t>(offset),
                 m_area.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Events still in the queue survive and go to the next capture. m_finished may stay as it is,
// because poll returns it only in the two done states.
void FingerEngine::stopCapture()
{
    m_capture = Capture::Idle;
    m_enrollFinger.reset();
    m_verifySlots.clear();
}

// The second index table and the queued events are not touched.
void FingerEngine::format()
{
    stopCapture();
    std::fill(m_templates.begin(), m_templates.end(), std::nullopt);
    std::fill(m_area.begin(), m_area.end(), 0x00);
}

// 0x31: index (2), presses (1), 00, option byte.
CommandResult FingerEngine::startEnroll(const Bytes& data, const ModuleConfig& config)
{
    if (data.size() != 5) return status(kRefused);
    size_t slot = readU16(data.data());
    if (slot >= m_templates.size()) return status(kRefused);
    // Comes after the checks, so a refused start leaves the running capture as it was.
    stopCapture();
    m_capture = Capture::Enrolling;
    m_enrollSlot = slot;
    // A press count of 0 takes the configured one, and at least one press is needed in the end.
    // The data 00 05 03 00 00 enrols slot 5 with three presses.
    m_pressesNeeded = data[2] != 0 ? data[2] : config.enrollPressCount;
    if (m_pressesNeeded == 0) m_pressesNeeded = 1;
    m_pressesTaken = 0;
    return status(kOk);
}

// An empty list stands for every slot that holds a template.
CommandResult FingerEngine::startVerify(std::vector<size_t> slots, uint16_t)
{
    // Every slot is checked before anything changes. pollVerify relies on this, as it indexes
    // m_templates without a check of its own.
    for (size_t slot : slots)
        if (slot >= m_templates.size()) return status(kRefused);
    // If no slot holds a template the list stays empty. Verification still starts, and the first
    // press ends in kNoMatch.
    if (slots.empty())
        for (const auto& [slot, finger] : templates()) slots.push_back(slot);
    // Must come before m_verifySlots is set, because stopCapture clears that list.
    stopCapture();
    m_capture = Capture::Verifying;
    m_verifySlots = std::move(slots);
    return status(kOk);
}

CommandResult FingerEngine::poll(const ModuleConfig& config)
{
    switch (m_capture) {
    // Image captures are followed through kImageBlock, so the common poll treats them as the wrong
    // state.
    case Capture::Idle:
    case Capture::Image:
    case Capture::ImageReady:
        return status(kWrongState);
    // Takes no event, so the host may repeat the poll and get the same result.
    case Capture::EnrollDone:
    case Capture::VerifyDone:
        return m_finished;
    case Capture::Enrolling:
    case Capture::Verifying:
        break;
    }
    FingerEvent event = FingerEvent::of(FingerEvent::Kind::Waiting);
    if (!m_events.empty()) {
        event = m_events.front();
        m_events.pop_front();
    }
    // The event is already off the queue, so just this poll goes unanswered and the capture
    // carries on with the next one.
    if (event.kind == FingerEvent::Kind::Silence) return CommandResult{0, {}, true};
    return m_capture == Capture::Enrolling ? pollEnroll(event) : pollVerify(event, config);
}

// Every accepted press answers "good finger"; once the last one is in, the
// template is stored and every later poll answers success.
CommandResult FingerEngine::pollEnroll(const FingerEvent& event)
{
    using Kind = FingerEvent::Kind;
    switch (event.kind) {
    case Kind::NoFinger: return status(kEnrollNoFinger);
    case Kind::Waiting: return status(kEnrollWaiting);
    case Kind::Redundant: return status(kRedundant);
    case Kind::BadImage: return status(kBadImage);
    case Kind::Partial: return status(kEnrollPartial);
    case Kind::Lift: return status(kLiftFinger);
    case Kind::Silence: return CommandResult{0, {}, true};
    case Kind::Press: break;
    }
    // The first press decides which finger is stored. Later presses count towards the total
    // whatever finger they carry.
    if (!m_enrollFinger) m_enrollFinger = event.finger;
    // With three presses needed, the third poll that takes a press stores the template yet still
    // answers kGoodFinger; the fourth poll answers kOk.
    if (++m_pressesTaken >= m_pressesNeeded) {
        m_templates[m_enrollSlot] = *m_enrollFinger;
        m_capture = Capture::EnrollDone;
        m_finished = status(kOk);
    }
    return status(kGoodFinger);
}

CommandResult FingerEngine::pollVerify(const FingerEvent& event, const ModuleConfig& config)
{
    using Kind = FingerEvent::Kind;
    switch (event.kind) {
    case Kind::NoFinger: return status(kVerifyNoFinger);
    case Kind::Waiting: return status(kVerifyWaiting);
    case Kind::Redundant: return status(kRedundant);
    case Kind::BadImage: return status(kBadImage);
    case Kind::Partial: return status(kVerifyPartial);
    case Kind::Lift: return status(kLiftFinger);
    case Kind::Silence: return CommandResult{0, {}, true};
    case Kind::Press: break;
    }
    // A single press ends the verification, match or not. Another try needs a new start command.
    m_capture = Capture::VerifyDone;
    // Slots are tried in list order and the first match wins, so a finger stored twice reports the
    // slot listed earlier.
    for (size_t slot : m_verifySlots) {
        if (m_templates[slot] && *m_templates[slot] == event.finger) {
            Bytes reply;
            // The reply is the slot and then the match value, high byte first: slot 5 begins with
            // 00 05.
            appendU16(reply, static_cast<uint16_t>(slot));
            appendU16(reply, config.matchValue);
            m_finished = CommandResult{kOk, reply, false};
            return m_finished;
        }
    }
    m_finished = status(kNoMatch);
    return m_finished;
}

// 0x0C: first index (2), count (2).
CommandResult FingerEngine::deleteTemplates(const Bytes& data)
{
    if (data.size() != 4) return status(kRefused);
    size_t first = readU16(data.data());
    size_t count = readU16(data.data() + 2);
    // With 100 slots, first 90 and count 10 pass, while count 11 is refused. A count of 0 succeeds
    // and deletes nothing.
    if (first > m_templates.size() || count > m_templates.size() - first) return status(kRefused);
    std::fill_n(m_templates.begin() + static_cast<std::ptrdiff_t>(first), count, std::nullopt);
    return status(kOk);
}

// 0xA3: two slot bytes; success when both hold the same finger.
CommandResult FingerEngine::compare(const Bytes& data)
{
    if (data.size() != 2 || data[0] >= m_templates.size() || data[1] >= m_templates.size())
        return status(kRefused);
    const auto& a = m_templates[data[0]];
    const auto& b = m_templates[data[1]];
    // Two empty slots do not count as equal; both must hold a template.
    return status(a && b && *a == *b ? kOk : kNoMatch);
}

// 0xA6: offset (2), length (2).
CommandResult FingerEngine::readArea(const Bytes& data, const ModuleConfig& config)
{
    if (!config.identifierArea || data.size() != 4) return status(kRefused);
    size_t offset = readU16(data.data());
    size_t length = readU16(data.data() + 2);
    // Two 16-bit values cannot overflow the sum. Offset 0xFFFF with length 1 just fits the
    // 65536-byte area, and length 2 gives kStorageError.
    if (offset + length > m_area.size()) return status(kStorageError);
    return CommandResult{kOk, identifierArea(offset, length), false};
}

// 0xA5: offset (2), length (2), the block.
CommandResult FingerEngine::writeArea(const Bytes& data, const ModuleConfig& config)
{
    if (!config.identifierArea || data.size() < 4) return status(kRefused);
    size_t offset = readU16(data.data());
    size_t length = readU16(data.data() + 2);
    // The stated length must match the block exactly. This comes before the range check, so a
    // malformed command gives kRefused rather than kStorageError.
    if (data.size() != 4 + length) return status(kRefused);
    if (offset + length > m_area.size()) return status(kStorageError);
    std::copy(data.begin() + 4, data.end(), m_area.begin() + static_cast<std::ptrdiff_t>(offset));
    return status(kOk);
}

// Bit b of byte k set: slot 8k + b holds a template.
Bytes FingerEngine::indexTable() const
{
    // The size is rounded up to whole bytes, so the last slot always has a bit. Slot 10, for
    // example, sets 0x04 in byte 1.
    Bytes table(std::max(kMinIndexTableBytes, (m_templates.size() + 7) / 8), 0x00);
    for (size_t slot = 0; slot < m_templates.size(); ++slot)
        if (m_templates[slot]) table[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
    return table;
}

}  // namespace modulesim
