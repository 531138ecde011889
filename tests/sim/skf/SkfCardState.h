// What an SKF key holds: its device record, applications with their PINs,
// files and containers. The applets that need more keep it here too, each
// in its own part of the record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skfsim {

struct SkfFile {
    std::vector<uint8_t> data;
    uint32_t readRights = 0;
    uint32_t writeRights = 0;
};

struct SkfContainer {
    std::string name;
    bool open = false;
    std::vector<uint8_t> signCert;
    std::vector<uint8_t> exchangeCert;
};

struct SkfApplication {
    uint16_t id = 0;
    std::string name;
    std::vector<uint8_t> adminPin;
    std::vector<uint8_t> userPin;
    uint8_t adminMaxRetries = 6;
    uint8_t adminRetriesLeft = 6;
    uint8_t userMaxRetries = 6;
    uint8_t userRetriesLeft = 6;
    uint32_t createFileRights = 0;
    bool open = false;
    bool adminVerified = false;
    bool userVerified = false;
    std::map<std::string, SkfFile> files;
    std::map<uint16_t, SkfContainer> containers;  // by container id
};

struct SkfDevice {
    std::string label;
    std::vector<uint8_t> devAuthKey = std::vector<uint8_t>(16, 0x11);  // the card's device authentication key
    bool authenticated = false;
    std::optional<std::vector<uint8_t>> challenge;  // the last random handed out
};

// The fingerprint side of a key with a sensor: templates by slot, the
// capture running and the states its polls report in turn (the last one
// stays). A finishing enrolment state (D1, E1, F1) stores one template.
struct SkfFingerState {
    enum class Capture { None, Enrol, Verify };
    std::vector<uint8_t> slots;  // enrolled template slots, ascending
    size_t capacity = 10;
    std::vector<uint8_t> userId = std::vector<uint8_t>(32, 0x5A);
    std::vector<uint8_t> enrolStates{0xE0, 0xE4, 0xE1};
    std::vector<uint8_t> verifyStates{0xF0, 0xF1};
    bool storeOnFinish = true;     // off: the key reports completion without a template
    std::vector<uint8_t> matches;  // slots the next verification matches
    Capture capture = Capture::None;
    size_t step = 0;
    bool stored = false;
    std::optional<uint16_t> verifyValue;  // the value of the last verification, if any
};

struct CardState {
    SkfDevice device;
    std::map<uint16_t, SkfApplication> applications;  // by application id
    SkfFingerState finger;
};

}  // namespace skfsim
