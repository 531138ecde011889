// A simulated HID fingerprint key: the key keeps templates, matches on the
// device and speaks APDUs of class FE (its own command set) and 80 (device
// information). Two generations are played: the Kolbrin keys (templates
// named by one index byte, enrolment, verification and deletion carrying
// fixed texts, images read in blocks after a polled capture) and the module
// keys (templates named by 32-byte identifiers, template blobs exported and
// imported, images read by a counted block query). Short and extended APDUs
// are both read; every answer is the data followed by the status word.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hidkeysim {

using Bytes = std::vector<uint8_t>;

enum class KeyKind { Kolbrin, ModuleKey };

struct KeyConfig {
    KeyKind kind = KeyKind::Kolbrin;
    Bytes serial{0x4B, 0x45, 0x59, 0x37, 0x30, 0x38, 0x31, 0x01};  // 8 bytes
    Bytes stateWord{0x01, 0x02, 0x03, 0x04};                      // 80 3A
    std::string version = "KEY-V2.4.1";                             // FE 77 on a module key
    // State bytes the enrolment and verification polls report in turn; the
    // last one stays. A finishing byte (D1, E1, F1) of an enrolment stores a
    // new template.
    Bytes enrollStates{0xE0, 0xE4, 0xE1};
    Bytes verifyStates{0xD0, 0xD1};
    // Capture states of the image poll (FE 78 00 00); then the blocks.
    Bytes imageStates{0xE7, 0xE1};
    // The finger arrives this long after the capture starts: until then the
    // poll answers the first capture state, however often it asks.
    uint32_t fingerAfterMs = 0;
    std::vector<Bytes> imageBlocks;
    size_t slots = 10;
    // Whether a finished enrolment stores its template (a key that reports
    // completion without a new template is a fault to play).
    bool storeOnFinish = true;
};

struct KeyTemplate {
    uint8_t index = 0;
    Bytes id;    // 32 bytes
    Bytes blob;  // the template as exported
};

class FingerKey {
public:
    static constexpr uint16_t kSwOk = 0x9000;
    static constexpr uint16_t kSwWrongData = 0x6A80;
    static constexpr uint16_t kSwNotFound = 0x6A82;
    static constexpr uint16_t kSwFull = 0x6A84;
    static constexpr uint16_t kSwBadInstruction = 0x6D00;
    static constexpr size_t kIdBytes = 32;

    explicit FingerKey(KeyConfig config);

    // One APDU in, data and status word out.
    Bytes handle(const Bytes& apdu);

    // The next command is answered with this status word and no data.
    void failNext(uint16_t sw);
    // Adds a template directly, as one enrolled before the test.
    const KeyTemplate& addTemplate(uint8_t index);
    std::vector<KeyTemplate> templates() const;
    // The template the next verification matches (by index); none: no match.
    void matchIndex(std::optional<uint8_t> index);
    // APDUs received, in order.
    std::vector<Bytes> received() const;
    Bytes writtenSerial() const;
    std::vector<Bytes> importedBlobs() const;

private:
    struct Apdu {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
    };
    static std::optional<Apdu> parse(const Bytes& bytes);
    static Bytes withSw(Bytes data, uint16_t sw);
    Bytes answer(const Apdu& apdu);
    Bytes answerFE(const Apdu& apdu);
    Bytes pollEnroll();
    Bytes list() const;
    Bytes deleteTemplates(const Apdu& apdu);
    Bytes imageCommand(const Apdu& apdu);
    std::optional<uint8_t> freeIndex() const;
    KeyTemplate& store(uint8_t index);

    KeyConfig m_config;
    mutable std::mutex m_mutex;
    std::vector<KeyTemplate> m_templates;
    enum class Capture { None, Enroll, Verify } m_capture = Capture::None;
    std::deque<uint8_t> m_states;
    std::deque<uint8_t> m_imageStates;
    std::chrono::steady_clock::time_point m_captureStart;
    std::optional<uint8_t> m_match;
    std::optional<uint16_t> m_failNext;
    std::vector<Bytes> m_received;
    Bytes m_writtenSerial;
    std::vector<Bytes> m_imported;
    uint32_t m_counter = 0;
};

}  // namespace hidkeysim
