// What an SKF key holds: its device record, applications with their PINs,
// files and containers. The applets that need more keep it here too, each
// in its own part of the record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// A symmetric key the card holds, named by its key handle; the areas that
// make session keys share the table.
struct SkfSessionKey {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    uint32_t algId = 0;
    std::vector<uint8_t> key;
};

// An SM2 key pair: the 32-byte private scalar and the public X || Y.
struct SkfEccKeyPair {
    std::vector<uint8_t> privateKey;
    std::vector<uint8_t> publicKey;
};

// The ECC key pairs of one container (empty: none).
struct SkfEccKeys {
    std::optional<SkfEccKeyPair> signKey;
    std::optional<SkfEccKeyPair> exchangeKey;
};

// An SM2 key agreement the initiator has started: its container, the key's
// algorithm, its identifier and its temporary key pair.
struct SkfAgreement {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    uint32_t algId = 0;
    std::vector<uint8_t> id;
    SkfEccKeyPair tempKey;
};

struct CardState {
    SkfDevice device;
    std::map<uint16_t, SkfApplication> applications;  // by application id
    std::map<uint16_t, SkfSessionKey> sessionKeys;     // by key handle
    std::map<std::pair<uint16_t, uint16_t>, SkfEccKeys> eccKeys;  // by application id, container id
    std::map<uint32_t, SkfAgreement> agreements;                  // by agreement handle
};

}  // namespace skfsim
