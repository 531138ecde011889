/*
 * Answers for the key as a whole: label, information record, random numbers and the device
 * authentication key. Handing out random bytes also stores a challenge in the device record.
 * Authentication and the secure key change then consume a challenge obtained that way, so a host
 * asks for random bytes before either of them. A successful authentication sets the flag that both
 * forms of key change require, and that creating or deleting applications requires as well.
 */
#include "sim/skf/SkfDeviceApplet.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "sim/skf/SkfSecureChannel.h"

namespace skfsim {

namespace {

constexpr uint8_t kInsSetLabel = 0x02;
constexpr uint8_t kInsGetDevInfo = 0x04;
constexpr uint8_t kInsDevAuth = 0x10;
constexpr uint8_t kInsChangeDevAuthKey = 0x12;
constexpr uint8_t kInsGenRandom = 0x50;
constexpr uint8_t kClaSecure = 0x84;
constexpr size_t kMaxLabelBytes = 32;
constexpr size_t kDevInfoBytes = 234;
// The most random bytes the key hands out in one reply.
constexpr size_t kMaxRandomBytes = 1024;
constexpr uint8_t kP2Sm4 = 0;

constexpr uint16_t kSwAuthFailed = 0x6300;
constexpr uint16_t kSwNoChallenge = 0x6985;
constexpr uint16_t kSwBadSecureMessaging = 0x6988;

void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}

// Longer text is cut at the width and shorter text is filled with zeros, so the fields after it
// keep their offsets. Text of the exact width has no terminator.
void putText(Bytes& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

Answer setLabel(SkfDevice& device, const Apdu& apdu) {
    // The limit equals the label's width in the information record, so a label accepted here is
    // reported whole. An empty field clears it.
    if (apdu.data.size() > kMaxLabelBytes) return Answer::status(kSwWrongLength);
    device.label.assign(apdu.data.begin(), apdu.data.end());
    return Answer::ok();
}

Answer genRandom(SkfDevice& device, const Apdu& apdu) {
    // A missing Le counts as 0 and gives an empty reply; an Le of 65,536 is cut to 1024.
    const size_t count = std::min<size_t>(apdu.le.value_or(0), kMaxRandomBytes);
    Bytes random(count);
    if (count != 0 && RAND_bytes(random.data(), static_cast<int>(count)) != 1) return Answer::status(0x6F00);
    if (count >= sm::kChallengeBytes) {
        device.challenge = Bytes(random.begin(), random.begin() + sm::kChallengeBytes);
    } else {
        // A request too short to hold a challenge also drops the previous one, so an older random
        // cannot be used after it.
        device.challenge.reset();
    }
    return Answer::ok(std::move(random));
}

// Device authentication: the challenge and eight zero bytes under the
// device authentication key (SM4-ECB).
Answer devAuth(SkfDevice& device, const Apdu& apdu) {
    // Stands ahead of the checks so that the challenge is taken whichever of them refuses the
    // command.
    const std::optional<Bytes> challenge = sm::takeChallenge(device);
    if (apdu.p2 != kP2Sm4) return Answer::status(kSwWrongP1P2);
    if (apdu.data.size() != sm::kBlockBytes) return Answer::status(kSwWrongLength);
    if (!challenge) return Answer::status(kSwNoChallenge);
    Bytes block(*challenge);
    block.resize(sm::kBlockBytes, 0);
    const std::optional<Bytes> expected = sm::sm4Ecb(device.devAuthKey, block, true);
    // The compare reads a full block from the command, which the length check above guarantees. It
    // runs in constant time.
    if (!expected || CRYPTO_memcmp(expected->data(), apdu.data.data(), sm::kBlockBytes) != 0) {
        // A wrong answer also ends an earlier authentication, whereas the refusals above leave the
        // flag alone.
        device.authenticated = false;
        return Answer::status(kSwAuthFailed);
    }
    device.authenticated = true;
    return Answer::ok();
}

Answer changeDevAuthKeyPlain(SkfDevice& device, const Apdu& apdu) {
    if (!device.authenticated) return Answer::status(kSwSecurityNotSatisfied);
    if (apdu.data.size() != sm::kKeyBytes) return Answer::status(kSwWrongLength);
    // The authenticated flag stays set; the new key counts from the next authentication on.
    device.devAuthKey = apdu.data;
    return Answer::ok();
}

// The new key under the current one (SM4-ECB, unpadded), then the command
// MAC under the current key.
Answer changeDevAuthKeySecure(SkfDevice& device, const Apdu& apdu) {
    const std::optional<Bytes> challenge = sm::takeChallenge(device);
    if (!device.authenticated) return Answer::status(kSwSecurityNotSatisfied);
    if (apdu.p2 != kP2Sm4) return Answer::status(kSwWrongP1P2);
    if (apdu.data.size() != sm::kKeyBytes + sm::kMacBytes) return Answer::status(kSwWrongLength);
    if (!challenge) return Answer::status(kSwNoChallenge);
    // The MAC is checked under the current key before anything is decrypted, and the key is
    // replaced only as the last step, so a refused command leaves the old key in force.
    if (!sm::macMatches(apdu, device.devAuthKey, *challenge)) return Answer::status(kSwBadSecureMessaging);
    const Bytes cipher(apdu.data.begin(), apdu.data.begin() + sm::kKeyBytes);
    const std::optional<Bytes> key = sm::sm4Ecb(device.devAuthKey, cipher, false);
    if (!key) return Answer::status(kSwWrongData);
    device.devAuthKey = *key;
    return Answer::ok();
}

}  // namespace

Bytes SkfDeviceApplet::deviceInfo(const CardState& state) {
    const SkfDeviceInfo& info = state.device.info;
    Bytes out;
    put16(out, info.version);
    put16(out, info.specVersion);
    putText(out, info.manufacturer, 64);
    putText(out, info.issuer, 64);
    putText(out, state.device.label, 32);
    putText(out, info.serialNumber, 32);
    put16(out, info.hwVersion);
    put16(out, info.firmwareVersion);
    for (uint32_t v : {info.algSymCap, info.algAsymCap, info.algHashCap, info.devAuthAlgId, info.totalSpace,
                       info.freeSpace}) {
        put32(out, v);
    }
    put16(out, info.maxEccBufferSize);
    put16(out, info.maxBufferSize);
    // The fields above come to 228 bytes: 196 up to the serial number, 4 for the two versions, 24
    // for the six integers and 4 for the buffer sizes. Six zeros fill the record to 234.
    out.resize(kDevInfoBytes, 0);  // reserved
    return out;
}

std::optional<Answer> SkfDeviceApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    SkfDevice& device = state.device;
    const bool secure = apdu.cla == kClaSecure;
    switch (apdu.ins) {
        case kInsSetLabel:
            return setLabel(device, apdu);
        case kInsGetDevInfo: {
            Bytes info = deviceInfo(state);
            // An Le below 234 is refused instead of cutting the record; a command without Le gets
            // all of it.
            if (apdu.le && *apdu.le < info.size()) return Answer::status(kSwWrongLength);
            return Answer::ok(std::move(info));
        }
        case kInsDevAuth:
            return devAuth(device, apdu);
        case kInsChangeDevAuthKey:
            // Only this instruction distinguishes the two classes. The others here answer 0x80 and
            // 0x84 alike.
            return secure ? changeDevAuthKeySecure(device, apdu) : changeDevAuthKeyPlain(device, apdu);
        case kInsGenRandom:
            return genRandom(device, apdu);
        default:
            return std::nullopt;
    }
}

}  // namespace skfsim
