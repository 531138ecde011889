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

struct CardState {
    SkfDevice device;
    std::map<uint16_t, SkfApplication> applications;  // by application id
};

}  // namespace skfsim
