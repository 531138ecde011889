// Everything that makes one simulated module: identity, keys, guard data,
// behaviour switches and the USB ids it presents in user firmware and loader.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "sim/module/Bytes.h"
#include "sim/module/Sm2Key.h"

namespace modulesim {

struct UsbIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

struct ModuleConfig {
    // Module information (0xA1): COS word as sent (bytes of a little-endian
    // 32-bit word), record count, first enrolment index, 32-character serial.
    // COS word 00 00 00 08 with serial character 22 a digit "0" to "3" makes
    // the host's feature rules grant session keys and list verification.
    std::array<uint8_t, 4> cosWord{0x00, 0x00, 0x00, 0x08};
    uint8_t maxRecordCount = 100;
    uint8_t startEnrollIndex = 0;
    std::string serialNumber = "SIM7081MODULE001W5-0000000000001";
    uint8_t enrollPressCount = 6;   // 0xB7, and presses of an enrolment that asks for 0
    uint16_t productId = 0x7081;    // 0xA7, bytes 0..1
    std::string firmwareVersion = "V1.0.9_01|";  // 0xA9
    Bytes moduleData{0x4D, 0x37, 0x30, 0x38, 0x31};  // 0xFC, at most 32 bytes

    std::shared_ptr<Sm2Key> key;    // decrypts session keys, signs challenges
    Bytes loaderGuard;              // data 0xFD must carry (4 bytes)
    Bytes clearGuard;               // data 0xFE must carry (128 bytes)
    std::optional<Bytes> fixedIv;   // IV handed out by 0xB1; random 16 bytes when absent
    // Length of the 0xB1 reply when it is not the 16-byte IV: random bytes,
    // taken as the IV as the host keeps them (1 to 128 bytes; else the IV
    // stays as it was).
    std::optional<size_t> setUpReplyBytes;

    bool listVerification = true;   // 0x33 accepted
    bool identifierArea = true;     // 0xA5 / 0xA6 accepted
    bool replyToLoaderSwitch = false;  // the match-on-chip modules restart without answering 0xFD
    uint16_t matchValue = 100;      // second value returned with a match
    // Sensor images of types 0, 1 and 2 (0x43 to 0x45); an empty one is
    // refused.
    std::array<Bytes, 3> sensorImages;
    // The image of the chunked read (0x46 starts the capture, 0x47 asks for
    // the state and then for blocks of 3400 bytes); empty: 0x46 is refused.
    Bytes chunkedImage;

    Bytes loaderSerial = fromText("SIMLOADER7081001");  // at least 9 bytes
    std::array<uint8_t, 4> loaderStateWord{0x01, 0x00, 0x00, 0x00};
    // Version text after a download; when absent, the first "Va.b.c_d|" text
    // inside the image, else the version stays as it was.
    std::optional<std::string> versionAfterDownload;
    bool startInLoader = false;
    bool userFirmwarePresent = true;
    bool cascade = false;           // replies cut into chunks of 53 body bytes
    // A module on a serial line: 0xA5 carrying the calibration burst
    // (55 AA 100 times) is acknowledged, 0xA0 takes a rate index (0..4 for
    // 9600..115200), 0xA2 writes the serial number.
    bool serialLine = false;

    // A loader that takes its image as module frames (the serial modules'
    // and the line loader of the vendor-class modules) instead of APDUs: each
    // frame is kept and answered 0x00; command 0xEE with the data
    // E0 EE 00 00 00 00 00 asks for frameLoaderState instead.
    bool frameLoader = false;
    uint8_t frameLoaderState = 0x05;

    UsbIds userIds{0x9c6d, 0x7081};
    UsbIds loaderIds{0x9c6d, 0x7081};

    // The 0x9c6d:0x7081 model with the development key and guard data.
    static ModuleConfig kvz7081();
    // The model of the 0x7e4b row (user firmware 0x8020, loader 0x8001).
    static ModuleConfig zq460();
    // The match-on-chip module on a serial line, with the development key.
    static ModuleConfig serialMoc();
    // The folder of the development keys (tests/keys).
    static std::string keysDir();
    // Loads the development key and guard data into the settings; false when a file is missing.
    bool loadDevelopmentSecrets(const std::string& keyFile = "module-sm2-dev.pem");

    // Template slots the module holds, fixed when the engine is made; 0 means
    // as many as the record count it reports.
    size_t slots = 0;
    size_t templateSlots() const { return slots != 0 ? slots : maxRecordCount; }
};

}  // namespace modulesim
