/*
 * Plays the firmware loader: handle parses an APDU, checks its class and parameters, and passes
 * download steps to download and the last step to finish. A download must go through start, blocks
 * and end before finish installs it, and m_state keeps that order. The userFirmwarePresent flag
 * belongs to the caller and is updated in place as blocks, clear and finish change the firmware.
 */
#include "sim/module/LoaderEngine.h"

#include <cctype>

namespace modulesim {

namespace {

constexpr uint8_t kSerialRead = 0x30;
constexpr uint8_t kStateRead = 0x31;
constexpr uint8_t kDownload = 0x32;
constexpr uint8_t kFinish = 0x33;
constexpr uint8_t kClear = 0x4F;

constexpr uint8_t kDownloadStart = 0x00;
constexpr uint8_t kDownloadBlock = 0x01;
constexpr uint8_t kDownloadEnd = 0x02;

constexpr size_t kHeaderBytes = 4;
constexpr size_t kSumBytes = 2;

ApduReply sw(uint16_t statusWord)
{
    ApduReply reply;
    reply.statusWord = statusWord;
    return reply;
}

uint16_t additiveSum(const uint8_t* data, size_t length)
{
    // The total of a block fits in unsigned, so one cut at the end is enough: 4096 bytes of FF add
    // up to 0xFF000 and give 0xF000.
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += data[i];
    return static_cast<uint16_t>(sum & 0xFFFF);
}

// "V" digits "." digits "." digits "_" digits "|"
size_t matchVersion(const Bytes& image, size_t at)
{
    size_t i = at;
    if (image[i++] != 'V') return 0;
    const char separators[] = {'.', '.', '_', '|'};
    for (char separator : separators) {
        size_t digits = 0;
        while (i < image.size() && std::isdigit(image[i])) {
            ++i;
            ++digits;
        }
        if (digits == 0 || i >= image.size() || image[i] != separator) return 0;
        ++i;
    }
    return i - at;
}

}  // namespace

std::optional<LoaderEngine::Apdu> LoaderEngine::parse(const Bytes& bytes)
{
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    Apdu apdu{bytes[0], bytes[1], bytes[2], bytes[3], {}, false};
    size_t rest = bytes.size() - kHeaderBytes;
    // Two bytes after the header are always taken as Le, so an Lc needs data behind it to be
    // recognised.
    if (rest == 0 || rest == 2) return apdu;  // header only, or header and Le
    if (rest < 2) return std::nullopt;
    size_t lc = readU16(bytes.data() + kHeaderBytes);
    // A block command with Lc 10 02 carries 4098 data bytes, so rest must be 4100, or 4102 with
    // Le.
    if (rest != 2 + lc && rest != 2 + lc + 2) return std::nullopt;  // Lc and data, then maybe Le
    apdu.hasLc = true;
    apdu.data.assign(bytes.begin() + kHeaderBytes + 2, bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + 2 + lc));
    return apdu;
}

ApduReply LoaderEngine::handle(const Bytes& bytes, const ModuleConfig& config, bool& userFirmwarePresent)
{
    std::optional<Apdu> apdu = parse(bytes);
    if (!apdu) return sw(kWrongLength);
    if (apdu->cla != 0x00) return sw(kUnknownCla);
    bool plainP1P2 = apdu->p1 == 0 && apdu->p2 == 0;
    switch (apdu->ins) {
    case kSerialRead: {
        if (!plainP1P2) return sw(kWrongP1P2);
        ApduReply reply;
        reply.data = config.loaderSerial;
        return reply;
    }
    case kStateRead: {
        if (!plainP1P2) return sw(kWrongP1P2);
        ApduReply reply;
        reply.data.assign(config.loaderStateWord.begin(), config.loaderStateWord.end());
        return reply;
    }
    case kDownload:
        return download(*apdu, userFirmwarePresent);
    case kFinish:
        if (!plainP1P2) return sw(kWrongP1P2);
        return finish(userFirmwarePresent);
    case kClear:
        if (!plainP1P2) return sw(kWrongP1P2);
        userFirmwarePresent = false;
        // A download under way is given up, so more blocks are refused until a new start.
        m_state = Download::Idle;
        return sw(kOk);
    default:
        return sw(kUnknownIns);
    }
}

ApduReply LoaderEngine::download(const Apdu& apdu, bool& userFirmwarePresent)
{
    if (apdu.p2 != 0) return sw(kWrongP1P2);
    switch (apdu.p1) {
    case kDownloadStart:
        // A start is accepted in every state and drops blocks gathered so far. The user firmware
        // stays until the first good block.
        m_state = Download::Receiving;
        m_image.clear();
        m_blocks = 0;
        return sw(kOk);
    case kDownloadBlock: {
        if (m_state != Download::Receiving) return sw(kWrongState);
        if (apdu.data.size() != kBlockBytes + kSumBytes) return sw(kWrongLength);
        uint16_t sent = readU16(apdu.data.data() + kBlockBytes);
        // Checked before anything is stored, so a block with a bad sum can simply be sent again.
        if (additiveSum(apdu.data.data(), kBlockBytes) != sent) return sw(kBadData);
        // The first block overwrites the user firmware in flash.
        userFirmwarePresent = false;
        m_image.insert(m_image.end(), apdu.data.begin(), apdu.data.begin() + kBlockBytes);
        ++m_blocks;
        return sw(kOk);
    }
    case kDownloadEnd:
        if (m_state != Download::Receiving) return sw(kWrongState);
        m_state = Download::Ended;
        return sw(kOk);
    default:
        return sw(kWrongP1P2);
    }
}

ApduReply LoaderEngine::finish(bool& userFirmwarePresent)
{
    // A finish before the end command changes nothing, and the download can go on.
    if (m_state == Download::Receiving) return sw(kWrongState);
    ApduReply reply;
    if (m_state == Download::Ended && m_blocks > 0) {
        // Copied before m_image is cleared below, so installedImage keeps the image after the
        // download state is reset.
        m_installed = m_image;
        userFirmwarePresent = true;
        reply.installed = true;
    }
    m_state = Download::Idle;
    m_image.clear();
    m_blocks = 0;
    // Without new blocks this depends on the old firmware: start, end and finish alone still leave
    // the loader if it is present, but after a clear the module stays.
    reply.leaveLoader = userFirmwarePresent;
    return reply;
}

std::optional<std::string> LoaderEngine::versionInImage(const Bytes& image)
{
    // Tries each position in turn, so the first version text in the image wins.
    for (size_t at = 0; at < image.size(); ++at) {
        size_t length = matchVersion(image, at);
        if (length > 0) return std::string(image.begin() + static_cast<std::ptrdiff_t>(at),
                                           image.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    return std::nullopt;
}

}  // namespace modulesim
