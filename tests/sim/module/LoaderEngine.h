// The module's loader: it speaks extended APDUs (CLA INS P1 P2, then a 16-bit
// Le, or a 16-bit Lc and the data) and takes a user firmware image as a start
// command, 4096-byte blocks each followed by their 16-bit additive sum, an end
// and a finish command.
#pragma once

#include <optional>
#include <string>

#include "sim/module/ModuleConfig.h"

namespace modulesim {

struct ApduReply {
    Bytes data;
    uint16_t statusWord = 0x9000;
    bool installed = false;     // finish: a new image is in place
    bool leaveLoader = false;   // finish: the module restarts into its user firmware
};

class LoaderEngine {
public:
    static constexpr uint16_t kOk = 0x9000;
    static constexpr uint16_t kWrongLength = 0x6700;
    static constexpr uint16_t kWrongState = 0x6985;
    static constexpr uint16_t kBadData = 0x6A80;   // a block whose sum does not match
    static constexpr uint16_t kWrongP1P2 = 0x6A86;
    static constexpr uint16_t kUnknownIns = 0x6D00;
    static constexpr uint16_t kUnknownCla = 0x6E00;
    static constexpr size_t kBlockBytes = 4096;

    // A parsed APDU; nothing when its lengths do not add up.
    struct Apdu {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        bool hasLc = false;
    };
    static std::optional<Apdu> parse(const Bytes& bytes);

    // userFirmwarePresent tells whether a finish without a new image can
    // restart into the user firmware; it is cleared by the first block and by the clear command.
    ApduReply handle(const Bytes& apdu, const ModuleConfig& config, bool& userFirmwarePresent);

    const Bytes& installedImage() const { return m_installed; }
    size_t blocksReceived() const { return m_blocks; }
    // Version text found in the image last installed, if any.
    static std::optional<std::string> versionInImage(const Bytes& image);

private:
    enum class Download { Idle, Receiving, Ended };

    ApduReply download(const Apdu& apdu, bool& userFirmwarePresent);
    ApduReply finish(bool& userFirmwarePresent);

    Download m_state = Download::Idle;
    Bytes m_image;
    size_t m_blocks = 0;
    Bytes m_installed;
};

}  // namespace modulesim
