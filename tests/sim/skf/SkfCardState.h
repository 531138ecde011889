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
    bool adminPinDefault = true;  // not changed since the application was made
    bool userPinDefault = true;
    std::map<std::string, SkfFile> files;
    std::map<uint16_t, SkfContainer> containers;  // by container id
};

// The fields of the device information record besides the label, as the
// key reports them (integers big-endian on the wire).
struct SkfDeviceInfo {
    uint16_t version = 0x0100;
    uint16_t specVersion = 0x0100;
    std::string manufacturer = "m7081 simulated SKF key";
    std::string issuer = "m7081 tests";
    std::string serialNumber = "SKFSIM0000000001";
    uint16_t hwVersion = 0x0102;
    uint16_t firmwareVersion = 0x0304;
    uint32_t algSymCap = 0x00000401;  // SM4-ECB
    uint32_t algAsymCap = 0x00020100;
    uint32_t algHashCap = 0x00000001;  // SM3
    uint32_t devAuthAlgId = 0x00000401;
    uint32_t totalSpace = 0x00010000;
    uint32_t freeSpace = 0x00008000;
    uint16_t maxEccBufferSize = 0x0800;
    uint16_t maxBufferSize = 0x0800;
};

struct SkfDevice {
    SkfDeviceInfo info;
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

// The RSA key pairs of one container, DER-encoded private keys (empty: none).
struct SkfRsaKeys {
    std::vector<uint8_t> signKey;
    std::vector<uint8_t> exchangeKey;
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
    std::map<uint16_t, SkfSessionKey> sessionKeys;     // by key handle
    std::map<std::pair<uint16_t, uint16_t>, SkfRsaKeys> rsaKeys;  // by application id, container id
    // RSA key pairs made ahead (DER), handed out by key generation before it
    // makes new ones, as keys that pre-compute their pairs do.
    std::vector<std::vector<uint8_t>> rsaSpareKeys;
    std::map<std::pair<uint16_t, uint16_t>, SkfEccKeys> eccKeys;  // by application id, container id
    std::map<uint32_t, SkfAgreement> agreements;                  // by agreement handle
    SkfFingerState finger;
};

}  // namespace skfsim
