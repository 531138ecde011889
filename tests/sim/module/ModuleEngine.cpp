/*
 * Plays the device side of the module protocol: a vendor frame body enters handleBody, which picks
 * the user firmware or the loader path by the current mode and returns the reply. The user path
 * unwraps and decrypts a module frame, lets an injected fault step in, runs the command and wraps
 * the answer the way the question came. The loader path answers APDUs, or module frames when
 * frameLoader is set. 0xB1 drops the session key and hands out an IV, so 0xB5 has to follow before
 * encrypted frames work. One mutex guards all state, and the private methods expect it held.
 */
#include "sim/module/ModuleEngine.h"

#include <openssl/rand.h>

#include <algorithm>
#include <iterator>

#include "sim/module/ModuleFrame.h"
#include "sim/module/Sm4Cbc.h"

namespace modulesim {

namespace {

// Module commands of device management.
constexpr uint8_t kModuleInformation = 0xA1;
constexpr uint8_t kEnrollCounts = 0xB7;
constexpr uint8_t kProductInformation = 0xA7;
constexpr uint8_t kFirmwareVersion = 0xA9;
constexpr uint8_t kModuleData = 0xFC;
constexpr uint8_t kSetUp = 0xB1;
constexpr uint8_t kFormat = 0xB2;
constexpr uint8_t kSetSessionKey = 0xB5;
constexpr uint8_t kImportKeyBlob = 0xB0;
constexpr uint8_t kSign = 0xB4;
constexpr uint8_t kToLoader = 0xFD;
constexpr uint8_t kClearUserFirmware = 0xFE;
// Serial line commands.
constexpr uint8_t kCalibrate = 0xA5;
constexpr uint8_t kBaudRate = 0xA0;
constexpr uint8_t kWriteSerialNumber = 0xA2;
constexpr size_t kCalibrationPairs = 100;
constexpr uint8_t kHighestRateIndex = 4;  // 115200

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kNotInUserFirmware = 0xFB;  // the host's "state invalid"
constexpr uint8_t kRefused = 0xFC;            // the host's "command invalid"
constexpr uint16_t kApduInUserFirmware = 0x6D00;
// The frame loader's command, and the record that asks for its state.
constexpr uint8_t kFrameLoaderCommand = 0xEE;
// Compared with the data after the command byte, so the whole matching payload is EE E0 EE 00 00
// 00 00 00, 8 bytes.
constexpr uint8_t kStateQuery[] = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr size_t kIvBytes = 16;
// The IV buffer the set-up reply is kept in.
constexpr size_t kIvBufferBytes = 128;
constexpr size_t kSessionKeyBytes = 16;
constexpr size_t kDigestBytes = 32;
constexpr size_t kSerialBytes = 32;
constexpr size_t kProductInformationBytes = 64;
constexpr size_t kMaxVersionBytes = 127;
constexpr size_t kMaxModuleDataBytes = 32;

CommandResult status(uint8_t value)
{
    return CommandResult{value, {}, false};
}

// A fixedIv goes out as configured, whatever its length. Otherwise the IV is 16 random bytes, or
// 16 zeros when RAND_bytes fails, so that set-up still has an answer.
Bytes freshIv(const ModuleConfig& config)
{
    if (config.fixedIv) return *config.fixedIv;
    Bytes iv(kIvBytes);
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) iv.assign(kIvBytes, 0x00);
    return iv;
}

// An empty guard setting takes any data.
bool guardMatches(const Bytes& guard, const Bytes& data)
{
    return guard.empty() || guard == data;
}

// The bare status word is a complete APDU answer without data.
Bytes statusWordBytes(uint16_t sw)
{
    Bytes out;
    appendU16(out, sw);
    return out;
}

}  // namespace

// The later initialisers read m_config, not the moved-from parameter, so m_config must stay
// declared before them. A module without user firmware starts in the loader even when
// startInLoader is false. The number of template slots is settled here and does not follow later
// changes of the settings.
ModuleEngine::ModuleEngine(ModuleConfig config)
    : m_config(std::move(config)),
      m_mode(m_config.startInLoader || !m_config.userFirmwarePresent ? ModuleMode::Loader : ModuleMode::UserFirmware),
      m_userFirmwarePresent(m_config.userFirmwarePresent),
      m_fingers(m_config.templateSlots()),
      m_iv(kIvBytes, 0x00)
{
}

// The lock is held for the whole command, so commands run one at a time and a getter sees the
// state before or after one, not halfway. The switch comes last because the reply must still be
// built in the old mode and with the old session key. Waiters are woken once the command is
// recorded and any switch is done.
EngineReply ModuleEngine::handleBody(const Bytes& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EngineReply reply = m_mode == ModuleMode::UserFirmware ? handleUser(body) : handleLoader(body);
    if (reply.switchTo) enter(*reply.switchTo);
    m_changed.notify_all();
    return reply;
}

// Every way out of here records the command first, refused and silent ones included, so tests can
// see what arrived. Answers other than the APDU status word are module frames whose payload is one
// status byte followed by the result data.
EngineReply ModuleEngine::handleUser(const Bytes& body)
{
    EngineReply reply;
    ReceivedCommand command;
    command.mode = ModuleMode::UserFirmware;

    // The user firmware reads only module frames.
    if (!ModuleFrame::startsWithSync(body)) {
        command.moduleFrame = false;
        command.data = body;
        command.replyStatusWord = kApduInUserFirmware;
        record(command);
        reply.body = statusWordBytes(kApduInUserFirmware);
        return reply;
    }

    ModuleFrame::Decoded frame = ModuleFrame::parse(body);
    // Early refusals go back as a plain frame holding only the status, even when the question was
    // encrypted. They happen before takeFault, so a frame that can't be read uses up no injected
    // fault.
    auto refuse = [&](uint8_t value) {
        command.replyStatus = value;
        record(command);
        reply.body = ModuleFrame::build({value}, false);
        return reply;
    };
    if (frame.fault != ModuleFrame::Fault::None) {
        command.data = body;
        return refuse(kRefused);
    }
    // payload keeps the bytes as they came over the wire, while data later holds the decrypted
    // bytes after the command code.
    command.encrypted = frame.encrypted;
    command.payload = frame.payload;
    // Copies, because the command itself may replace both: 0xB1 clears m_sessionKey and changes
    // m_iv, and 0xB5 sets a new key. The answer must be sealed with the values that opened the
    // question, or the host couldn't read it.
    const std::optional<Bytes> key = m_sessionKey;
    const Bytes iv = m_iv;
    Bytes plain = frame.payload;
    if (frame.encrypted) {
        std::optional<Bytes> opened;
        if (key) opened = Sm4Cbc(*key, iv).decrypt(frame.payload);
        // Reached without a session key as well as when decryption fails; both look to the host
        // like a lost session.
        if (!opened) {
            command.data = frame.payload;
            return refuse(kNotInUserFirmware);
        }
        plain = std::move(*opened);
    }
    // Without a first byte there is no command code, and plain[0] below would read past the end.
    if (plain.empty()) return refuse(kRefused);
    command.code = plain[0];
    command.data.assign(plain.begin() + 1, plain.end());

    CommandResult result;
    bool corruptCrc = false;
    // Status and Silence take the place of the command, which then changes nothing in the module.
    // WrongCrc and ShortReply let it run and spoil only the answer, so its effects stay, as when a
    // reply is damaged on the way.
    std::optional<Fault> fault = takeFault(command.code, ModuleMode::UserFirmware);
    if (fault && fault->kind == Fault::Kind::Status) {
        result = status(fault->status);
    } else if (fault && fault->kind == Fault::Kind::Silence) {
        result.silent = true;
    } else {
        result = runUserCommand(command.code, command.data, reply.switchTo);
        corruptCrc = fault && fault->kind == Fault::Kind::WrongCrc;
        if (fault && fault->kind == Fault::Kind::ShortReply) reply.keepBytes = fault->keepBytes;
    }

    command.answered = !result.silent;
    command.replyStatus = result.status;
    record(command);
    // switchTo may already be set here: 0xFD normally gives no answer yet still moves the module
    // into the loader, so the reply carries both silent and the switch.
    if (result.silent) {
        reply.silent = true;
        return reply;
    }
    Bytes payload{result.status};
    payload.insert(payload.end(), result.data.begin(), result.data.end());
    // encrypted implies that key is set, since a frame without one was refused above. The status
    // byte is sealed together with the data.
    if (frame.encrypted) {
        std::optional<Bytes> sealed = Sm4Cbc(*key, iv).encrypt(payload);
        if (!sealed) {
            reply.body = ModuleFrame::build({kRefused}, false);
            return reply;
        }
        payload = std::move(*sealed);
    }
    reply.body = ModuleFrame::build(payload, frame.encrypted, corruptCrc);
    return reply;
}

// The calibration burst: the pair 55 AA, kCalibrationPairs times.
static bool isCalibrationBurst(const Bytes& data)
{
    // The burst is 200 bytes long. The exact size also keeps data[i + 1] inside the buffer.
    if (data.size() != 2 * kCalibrationPairs) return false;
    for (size_t i = 0; i < data.size(); i += 2) {
        if (data[i] != 0x55 || data[i + 1] != 0xAA) return false;
    }
    return true;
}

// An empty result means the command is not the serial line's and goes on to the common commands; a
// refusal is a result of its own and ends the search.
std::optional<CommandResult> ModuleEngine::serialLineCommand(uint8_t code, const Bytes& data)
{
    if (!m_config.serialLine) return std::nullopt;
    switch (code) {
    case kCalibrate:
        if (!isCalibrationBurst(data)) return std::nullopt;  // the identifier area's write
        ++m_calibrations;
        return status(kOk);
    case kBaudRate:
        // Exactly one byte from 0 to 4 is taken; 5 or a two-byte request is refused and leaves the
        // earlier rate index in place.
        if (data.size() != 1 || data[0] > kHighestRateIndex) return status(kRefused);
        m_rateIndex = data[0];
        return status(kOk);
    case kWriteSerialNumber:
        // Written into the live settings, so the next 0xA1 reports it and config() shows it. Any
        // length is stored; moduleInformation brings it to 32 characters.
        m_config.serialNumber = std::string(data.begin(), data.end());
        return status(kOk);
    default:
        return std::nullopt;
    }
}

// The serial line goes first because 0xA5 has two meanings: with the calibration burst it belongs
// to the line, with other data it falls through to the finger engine's identifier area. switchTo
// is only filled in here; handleBody carries out the switch after the answer is built.
CommandResult ModuleEngine::runUserCommand(uint8_t code, const Bytes& data, std::optional<ModuleMode>& switchTo)
{
    if (std::optional<CommandResult> serial = serialLineCommand(code, data)) return *serial;
    switch (code) {
    case kModuleInformation:
        return moduleInformation();
    case kEnrollCounts:
        return CommandResult{kOk, {m_config.enrollPressCount}, false};
    case kProductInformation: {
        Bytes info(kProductInformationBytes, 0x00);
        // High byte first: 0x7081 gives 70 81, followed by 62 zero bytes.
        info[0] = static_cast<uint8_t>(m_config.productId >> 8);
        info[1] = static_cast<uint8_t>(m_config.productId & 0xFF);
        return CommandResult{kOk, info, false};
    }
    case kFirmwareVersion: {
        Bytes text = fromText(m_config.firmwareVersion);
        if (text.size() > kMaxVersionBytes) text.resize(kMaxVersionBytes);
        return CommandResult{kOk, text, false};
    }
    case kModuleData: {
        Bytes moduleData = m_config.moduleData;
        if (moduleData.size() > kMaxModuleDataBytes) moduleData.resize(kMaxModuleDataBytes);
        return CommandResult{kOk, moduleData, false};
    }
    case kSetUp:
        return setUp();
    case kFormat:
        m_fingers.format();
        return status(kOk);
    case kSetSessionKey:
        return setSessionKey(data);
    // Refused whatever the data, so a session key can enter only through 0xB5.
    case kImportKeyBlob:
        return status(kRefused);
    case kSign:
        return sign(data);
    case kToLoader:
        // The guard is checked before switchTo is set, so wrong data leaves the module in the user
        // firmware and gets a refusal, not silence.
        if (!guardMatches(m_config.loaderGuard, data)) return status(kRefused);
        switchTo = ModuleMode::Loader;
        // The match-on-chip modules restart at once and answer nothing.
        return CommandResult{kOk, {}, !m_config.replyToLoaderSwitch};
    case kClearUserFirmware:
        // Empty data is refused separately because an unset guard would match it, and the user
        // firmware would be lost to a bare command.
        if (data.empty() || !guardMatches(m_config.clearGuard, data)) return status(kRefused);
        m_userFirmwarePresent = false;
        switchTo = ModuleMode::Loader;
        return status(kOk);
    default:
        if (FingerEngine::isFingerCommand(code)) return m_fingers.handle(code, data, m_config);
        return status(kRefused);
    }
}

// COS word (4), record count (1), first enrolment index (1), serial number (32).
CommandResult ModuleEngine::moduleInformation() const
{
    Bytes info(m_config.cosWord.begin(), m_config.cosWord.end());
    info.push_back(m_config.maxRecordCount);
    info.push_back(m_config.startEnrollIndex);
    Bytes serial = fromText(m_config.serialNumber);
    // Cuts a longer serial and fills a shorter one with '0', which keeps the record at 38 bytes: 4
    // + 1 + 1 + 32.
    serial.resize(kSerialBytes, '0');
    info.insert(info.end(), serial.begin(), serial.end());
    return CommandResult{kOk, info, false};
}

// A new session: no session key until the host sets one. The reply is a
// fresh 16-byte IV, or as many random bytes as setUpReplyBytes asks. The
// module takes its IV as the host keeps it: a reply of 1 to 128 bytes
// replaces the zeroed IV buffer's start, of which the cipher uses the first
// 16 bytes; an empty or longer reply leaves the IV as it was.
CommandResult ModuleEngine::setUp()
{
    m_sessionKey.reset();
    // A setUpReplyBytes of 16 counts as the normal case, so fixedIv still applies then; with other
    // lengths fixedIv is ignored.
    if (m_config.setUpReplyBytes && *m_config.setUpReplyBytes != kIvBytes) {
        m_setUpReply.assign(*m_config.setUpReplyBytes, 0x5A);
        if (!m_setUpReply.empty()) RAND_bytes(m_setUpReply.data(), static_cast<int>(m_setUpReply.size()));
    } else {
        m_setUpReply = freshIv(m_config);
    }
    // An 8-byte or 128-byte reply becomes the new IV, while a reply of 0 or 129 bytes is still
    // sent but the cipher goes on with the earlier IV.
    if (!m_setUpReply.empty() && m_setUpReply.size() <= kIvBufferBytes) m_iv = m_setUpReply;
    return CommandResult{kOk, m_setUpReply, false};
}

// 0xB5: the key arrives SM2-encrypted under the module public key.
CommandResult ModuleEngine::setSessionKey(const Bytes& data)
{
    if (!m_config.key) return status(kRefused);
    std::optional<Bytes> key = m_config.key->decryptC1C3C2(data);
    // A refused key leaves an earlier session key in force. A decrypted key longer than 16 bytes
    // is kept whole.
    if (!key || key->size() < kSessionKeyBytes) return status(kRefused);
    m_sessionKey = std::move(key);
    return status(kOk);
}

CommandResult ModuleEngine::sign(const Bytes& data) const
{
    // Takes a finished 32-byte digest, not a message; nothing is hashed here. No session is
    // needed.
    if (!m_config.key || data.size() != kDigestBytes) return status(kRefused);
    std::optional<Bytes> signature = m_config.key->signDigest(data);
    if (!signature) return status(kRefused);
    return CommandResult{kOk, *signature, false};
}

// Module frames are sorted out first, and whatever is left is handled as an APDU, even when
// frameLoader is set.
EngineReply ModuleEngine::handleLoader(const Bytes& body)
{
    EngineReply reply;
    ReceivedCommand command;
    command.mode = ModuleMode::Loader;

    // Must come before the general check below, which would answer every module frame with 0xFB.
    if (m_config.frameLoader && ModuleFrame::startsWithSync(body)) return handleFrameLoader(body);
    // A host that takes the loader for the user firmware learns that the
    // module is not in a state to serve it.
    if (ModuleFrame::startsWithSync(body)) {
        // No fault is taken on this path, so injected ones wait for a real loader command. Code
        // and data are recorded only from an intact plain frame; otherwise the whole body is kept.
        ModuleFrame::Decoded frame = ModuleFrame::parse(body);
        command.encrypted = frame.encrypted;
        if (frame.fault == ModuleFrame::Fault::None && !frame.encrypted && !frame.payload.empty()) {
            command.code = frame.payload[0];
            command.data.assign(frame.payload.begin() + 1, frame.payload.end());
        } else {
            command.data = body;
        }
        command.replyStatus = kNotInUserFirmware;
        record(command);
        reply.body = ModuleFrame::build({kNotInUserFirmware}, false);
        return reply;
    }

    command.moduleFrame = false;
    // The second byte of an APDU is its instruction, which faults are matched against. A body of
    // fewer than 2 bytes counts as code 0.
    command.code = body.size() >= 2 ? body[1] : 0;
    command.data = body;
    std::optional<Fault> fault = takeFault(command.code, ModuleMode::Loader);
    if (fault && fault->kind == Fault::Kind::Silence) return unanswered(std::move(command));
    ApduReply answer;
    // The loader engine isn't called for this fault, so the state of a running download stays as
    // it was and the host may repeat the step.
    if (fault && fault->kind == Fault::Kind::StatusWord) {
        answer.statusWord = fault->statusWord;
    } else {
        answer = m_loader.handle(body, m_config, m_userFirmwarePresent);
        if (fault && fault->kind == Fault::Kind::ShortReply) reply.keepBytes = fault->keepBytes;
    }
    // Order of choice: the configured text, then a version found in the image, else the old
    // version stays. The result lands in m_config, where 0xA9 reads it.
    if (answer.installed) {
        if (m_config.versionAfterDownload)
            m_config.firmwareVersion = *m_config.versionAfterDownload;
        else if (std::optional<std::string> found = LoaderEngine::versionInImage(m_loader.installedImage()))
            m_config.firmwareVersion = *found;
    }
    if (answer.leaveLoader) reply.switchTo = ModuleMode::UserFirmware;
    command.replyStatusWord = answer.statusWord;
    record(command);
    // The status word follows the data, as in every APDU response.
    reply.body = answer.data;
    appendU16(reply.body, answer.statusWord);
    return reply;
}

// Nothing here sets switchTo, so a module fed only such frames stays in the loader until restartIn
// is called.
EngineReply ModuleEngine::handleFrameLoader(const Bytes& body)
{
    EngineReply reply;
    ReceivedCommand command;
    command.mode = ModuleMode::Loader;
    const ModuleFrame::Decoded frame = ModuleFrame::parse(body);
    Bytes answer{kOk};
    if (frame.fault != ModuleFrame::Fault::None || frame.encrypted || frame.payload.empty()) {
        command.data = body;
        answer[0] = kRefused;
    } else {
        command.code = frame.payload[0];
        command.data.assign(frame.payload.begin() + 1, frame.payload.end());
        // Status faults are the user firmware's; here a status word's low
        // byte stands for the loader's status.
        std::optional<Fault> fault = takeFault(command.code, ModuleMode::Loader);
        if (fault && fault->kind == Fault::Kind::Silence) return unanswered(std::move(command));
        if (fault && fault->kind == Fault::Kind::StatusWord) {
            // Only the low byte fits a module frame's status: 0x6A80 is answered as 0x80. The
            // frame is then not kept in m_loadedFrames.
            answer[0] = static_cast<uint8_t>(fault->statusWord);
        } else if (command.code == kFrameLoaderCommand && command.data == Bytes(std::begin(kStateQuery), std::end(kStateQuery))) {
            answer.push_back(m_config.frameLoaderState);
        } else {
            // Keeps the full frame with head and CRC, not just its payload, so a test can compare
            // it byte for byte with what was sent.
            m_loadedFrames.push_back(body);
        }
    }
    command.replyStatus = answer[0];
    record(command);
    reply.body = ModuleFrame::build(answer, false);
    return reply;
}

EngineReply ModuleEngine::unanswered(ReceivedCommand command)
{
    command.answered = false;
    record(std::move(command));
    EngineReply reply;
    reply.silent = true;
    return reply;
}

std::vector<Bytes> ModuleEngine::loadedFrames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loadedFrames;
}

// Hands out the oldest fault that fits both mode and command code, and at most one per command.
// Faults that don't fit stay queued: a Status fault waits through the loader phase, and a
// StatusWord fault through the user firmware.
std::optional<Fault> ModuleEngine::takeFault(uint8_t code, ModuleMode mode)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        bool fitsMode = true;
        if (it->kind == Fault::Kind::Status || it->kind == Fault::Kind::WrongCrc)
            fitsMode = mode == ModuleMode::UserFirmware;
        if (it->kind == Fault::Kind::StatusWord) fitsMode = mode == ModuleMode::Loader;
        if (!fitsMode || (it->onlyCommand && *it->onlyCommand != code)) continue;
        Fault fault = *it;
        // The copy above is needed because erase ends the element's life. A fault with times 2 is
        // counted down to 1 on its first use and removed on its second.
        if (--it->times == 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// A restart costs the session key and any running capture. The IV, templates, queued faults and
// recorded commands survive, so the host must send 0xB5 again before encrypted frames are
// understood.
void ModuleEngine::enter(ModuleMode mode)
{
    m_mode = mode;
    m_sessionKey.reset();
    m_fingers.stopCapture();
}

void ModuleEngine::record(ReceivedCommand command)
{
    m_received.push_back(std::move(command));
}

size_t ModuleEngine::calibrations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calibrations;
}

std::optional<uint8_t> ModuleEngine::rateIndex() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rateIndex;
}

ModuleMode ModuleEngine::mode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

void ModuleEngine::restartIn(ModuleMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    enter(mode);
    m_changed.notify_all();
}

ModuleConfig ModuleEngine::config() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

// change runs with the mutex held and must not call back into this engine, which would lock the
// same mutex twice. Mode, firmware presence and template slots were taken over in the constructor
// and don't follow the settings.
void ModuleEngine::updateConfig(const std::function<void(ModuleConfig&)>& change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_config);
}

void ModuleEngine::injectFault(const Fault& fault)
{
    // takeFault counts down before it compares with zero, so a count of 0 would miss the end; it
    // is dropped as a fault that never strikes.
    if (fault.times == 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void ModuleEngine::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::vector<ReceivedCommand> ModuleEngine::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::optional<ReceivedCommand> ModuleEngine::lastReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_received.empty()) return std::nullopt;
    return m_received.back();
}

void ModuleEngine::clearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

// Counts the commands recorded since the last clearReceived and returns at once if there are
// enough. The lock is held while a command runs, so a counted command has also been carried out.
// False means the time ran out.
bool ModuleEngine::waitForReceived(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

void ModuleEngine::pushFingerEvents(const std::vector<FingerEvent>& events)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fingers.pushEvents(events);
}

size_t ModuleEngine::pendingFingerEvents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fingers.pendingEvents();
}

// Events are used up by commands, and handleBody wakes this wait after each one. With nothing
// pending it returns true at once.
bool ModuleEngine::waitForFingerEventsTaken(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_fingers.pendingEvents() == 0; });
}

std::map<size_t, uint32_t> ModuleEngine::templates() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fingers.templates();
}

bool ModuleEngine::setTemplate(size_t slot, uint32_t finger)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fingers.setTemplate(slot, finger);
}

Bytes ModuleEngine::identifierArea(size_t offset, size_t length) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fingers.identifierArea(offset, length);
}

std::optional<Bytes> ModuleEngine::sessionKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionKey;
}

Bytes ModuleEngine::iv() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iv;
}

Bytes ModuleEngine::setUpReply() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setUpReply;
}

std::string ModuleEngine::firmwareVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.firmwareVersion;
}

Bytes ModuleEngine::installedImage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loader.installedImage();
}

bool ModuleEngine::userFirmwarePresent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userFirmwarePresent;
}

}  // namespace modulesim
