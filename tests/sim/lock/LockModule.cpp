/*
 * Plays a lock module that is reached in two ways: handlePackage() takes framed packages with a
 * checksum, handleApdu() takes APDUs. Both record what they receive and change the same loader and
 * cleared flags, so a test can check the effect by either way. Injected faults, codes and status
 * words each serve one call. m_mutex guards the state; command() takes no lock itself and counts
 * on its caller's.
 */
#include "LockModule.h"

#include <utility>

#include "sim/ByteJoin.h"

namespace locksim {

namespace {

constexpr uint8_t kSync0 = 0xEF;
constexpr uint8_t kSync1 = 0x01;
constexpr size_t kHeadBytes = 9;
constexpr size_t kLengthAt = 7;
constexpr size_t kIdAt = 6;
// The switch to the loader needs exactly these bytes as its data, in a package as in an APDU.
constexpr uint8_t kGuard[] = {'T', 'R', 'V', 'X'};
constexpr uint8_t kClearData = 0x01;
constexpr uint8_t kSpeedTag = 0x04;
constexpr unsigned kBaudStep = 9600;
constexpr uint8_t kCla = 0x80;
// Holds a sync byte EF that 01 does not follow, so a reader that stops at the first EF is led
// astray.
const Bytes kNoise = {0x00, 0x55, 0xEF, 0x13};

Bytes withSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

}  // namespace

LockModule::LockModule(std::string version) : m_version(std::move(version)) {}

// Adds the bytes up and keeps the low 16 bits.
uint16_t LockModule::sum(const uint8_t* data, size_t length) {
    unsigned total = 0;
    for (size_t i = 0; i < length; ++i) total += data[i];
    return static_cast<uint16_t>(total & 0xFFFF);
}

// The length counts the payload and the two sum bytes, so a payload of one byte gives length 3 and
// 12 bytes in all. The sum runs from the id to the end of the payload and leaves out the sync and
// the four FF bytes.
Bytes LockModule::package(uint8_t id, const Bytes& payload) {
    Bytes out{kSync0, kSync1, 0xFF, 0xFF, 0xFF, 0xFF, id};
    const size_t length = payload.size() + 2;
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), payload.begin(), payload.end());
    const uint16_t total = sum(out.data() + kIdAt, out.size() - kIdAt);
    out.push_back(static_cast<uint8_t>(total >> 8));
    out.push_back(static_cast<uint8_t>(total));
    return out;
}

// Returns 0 while more bytes are needed and 1 for a byte that cannot begin a package, so a caller
// that removes as many bytes as it is told moves on to the next EF 01. A lone EF at the end waits,
// since 01 may still follow.
size_t LockModule::packageLength(const Bytes& pending) {
    if (pending.empty()) return 0;
    if (pending[0] != kSync0 || (pending.size() > 1 && pending[1] != kSync1)) return 1;
    if (pending.size() < kHeadBytes) return 0;
    const size_t length = kHeadBytes + ((pending[kLengthAt] << 8) | pending[kLengthAt + 1]);
    return pending.size() >= length ? length : 0;
}

uint8_t LockModule::command(uint8_t code, const Bytes& data) {
    switch (code) {
        case kCmdToLoader:
            if (data != Bytes(std::begin(kGuard), std::end(kGuard))) return kCodeFailed;
            m_inLoader = true;
            return kCodeOk;
        case kCmdClear:
            if (data != Bytes{kClearData}) return kCodeFailed;
            m_cleared = true;
            return kCodeOk;
        case kCmdSpeed:
            if (data.size() != 2 || data[0] != kSpeedTag || data[1] == 0) return kCodeFailed;
            // The second byte is a multiplier: 12 gives 115200. Zero was refused above, so a rate
            // of 0 is never set here.
            m_baudRate = data[1] * kBaudStep;
            return kCodeOk;
        default:
            return kCodeFailed;
    }
}

std::optional<Bytes> LockModule::handlePackage(const Bytes& package) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(package);
    // Both injections are taken before the package is looked at, so even a malformed one uses them
    // up.
    const Fault fault = std::exchange(m_fault, Fault::None);
    const std::optional<uint8_t> codeNext = std::exchange(m_codeNext, std::nullopt);
    if (package.size() < kHeadBytes + 2 || package[0] != kSync0 || package[1] != kSync1) return std::nullopt;

    uint8_t code = kCodeFailed;
    Bytes data;
    const size_t sumAt = package.size() - 2;
    const uint16_t expected = static_cast<uint16_t>((package[sumAt] << 8) | package[sumAt + 1]);
    // A command package with its code byte and a sum that holds.
    if (package[kIdAt] == kIdCommand && sumAt > kHeadBytes && sum(package.data() + kIdAt, sumAt - kIdAt) == expected) {
        // The check above guarantees at least one byte between head and sum, so the code byte
        // exists even when no data follows it.
        const uint8_t asked = package[kHeadBytes];
        code = command(asked, Bytes(package.begin() + kHeadBytes + 1, package.begin() + sumAt));
        // A command the module does not know is named back after the code.
        if (code == kCodeFailed) data = {asked};
    }
    // The command has already run, so an injected code changes only the answer, not the effect.
    // The byte naming a failed command stays behind it.
    if (codeNext) code = *codeNext;

    // The parameter hides the function of the same name, hence the class name in front.
    Bytes answer = LockModule::package(kIdAcknowledge, simbytes::Joined({code}, data));
    // These faults spoil the answer alone; a silent module has still carried out the command. A
    // short answer ends after the head, whose length field still announces the missing bytes.
    switch (fault) {
        case Fault::None: break;
        case Fault::Silent: return std::nullopt;
        case Fault::BadSum: answer.back() = static_cast<uint8_t>(answer.back() + 1); break;
        case Fault::Short: answer.resize(kHeadBytes); break;
        case Fault::Noise: answer.insert(answer.begin(), kNoise.begin(), kNoise.end()); break;
    }
    return answer;
}

Bytes LockModule::handleApdu(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(apdu);
    // Unlike an injected package code, an injected status word stops the command from being
    // carried out.
    if (const std::optional<uint16_t> sw = std::exchange(m_swNext, std::nullopt)) return withSw({}, *sw);
    if (apdu.size() < 4 || apdu[0] != kCla) return withSw({}, kSwBadInstruction);
    // The data is whatever follows the first five bytes; the fifth, the length byte, is skipped
    // and not compared.
    const Bytes data = apdu.size() > 5 ? Bytes(apdu.begin() + 5, apdu.end()) : Bytes{};
    switch (apdu[1]) {
        case 0xFB:
            return withSw(Bytes(m_version.begin(), m_version.end()), kSwOk);
        case kCmdToLoader:
            if (data != Bytes(std::begin(kGuard), std::end(kGuard))) return withSw({}, 0x6A80);
            m_inLoader = true;
            return withSw({}, kSwOk);
        case kCmdClear:
            m_cleared = true;
            return withSw({}, kSwOk);
        default:
            return withSw({}, kSwBadInstruction);
    }
}

// Applies to the next package only, not to an APDU; a second call before then replaces the first.
void LockModule::failNext(Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
}

void LockModule::codeNext(uint8_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_codeNext = code;
}

void LockModule::swNext(uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_swNext = sw;
}

void LockModule::setVersion(std::string version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = std::move(version);
}

bool LockModule::inLoader() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inLoader;
}

bool LockModule::cleared() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cleared;
}

unsigned LockModule::baudRate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_baudRate;
}

std::vector<Bytes> LockModule::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

}  // namespace locksim
