#include "sim/skf/SkfPinApplet.h"

#include <openssl/crypto.h>

#include "sim/ByteJoin.h"
#include "sim/skf/SkfSecureChannel.h"

namespace skfsim {

namespace {

constexpr uint8_t kInsGetPinInfo = 0x14;
constexpr uint8_t kInsChangePin = 0x16;
constexpr uint8_t kInsVerifyPin = 0x18;
constexpr uint8_t kInsUnlockPin = 0x1A;
constexpr uint8_t kInsClearSecureState = 0x1C;
constexpr uint8_t kClaSecure = 0x84;
constexpr uint8_t kAdminPin = 0;
constexpr uint8_t kUserPin = 1;
constexpr size_t kAppIdBytes = 2;
constexpr size_t kProofBytes = 16;
constexpr size_t kNewPinCipherBytes = 32;

constexpr uint16_t kSwWrongPinBase = 0x63C0;  // low nibble: tries left
constexpr uint16_t kSwPinLocked = 0x6983;
constexpr uint16_t kSwNoChallenge = 0x6985;
constexpr uint16_t kSwBadSecureMessaging = 0x6988;

// One PIN of an application, as the commands see it.
struct PinRef {
    std::vector<uint8_t>& pin;
    uint8_t& maxRetries;
    uint8_t& retriesLeft;
    bool& verified;
    bool& isDefault;
};

PinRef pinOf(SkfApplication& app, uint8_t type) {
    if (type == kAdminPin) {
        return {app.adminPin, app.adminMaxRetries, app.adminRetriesLeft, app.adminVerified, app.adminPinDefault};
    }
    return {app.userPin, app.userMaxRetries, app.userRetriesLeft, app.userVerified, app.userPinDefault};
}

// A failed proof costs one try; the last one blocks the PIN.
Answer wrongPin(PinRef pin) {
    pin.verified = false;
    if (pin.retriesLeft > 0) --pin.retriesLeft;
    if (pin.retriesLeft == 0) return Answer::status(kSwPinLocked);
    return Answer::status(static_cast<uint16_t>(kSwWrongPinBase | (pin.retriesLeft & 0x0F)));
}

// The opened application the command's first two data bytes name.
SkfApplication* openApp(CardState& state, const Apdu& apdu) {
    if (apdu.data.size() < kAppIdBytes) return nullptr;
    const uint16_t id = static_cast<uint16_t>(apdu.data[0] << 8 | apdu.data[1]);
    auto it = state.applications.find(id);
    if (it == state.applications.end() || !it->second.open) return nullptr;
    return &it->second;
}

Answer verifyPin(CardState& state, const Apdu& apdu) {
    const std::optional<Bytes> challenge = sm::takeChallenge(state.device);
    if (apdu.p2 > kUserPin) return Answer::status(kSwWrongP1P2);
    if (apdu.data.size() != kAppIdBytes + kProofBytes) return Answer::status(kSwWrongLength);
    SkfApplication* app = openApp(state, apdu);
    if (app == nullptr) return Answer::status(kSwNotFound);
    PinRef pin = pinOf(*app, apdu.p2);
    if (pin.retriesLeft == 0) return Answer::status(kSwPinLocked);
    if (!challenge) return Answer::status(kSwNoChallenge);
    // The challenge, length-prefixed and padded, under the PIN key.
    Bytes plain = simbytes::Joined({static_cast<uint8_t>(challenge->size()), 0}, *challenge);
    plain.push_back(0x80);
    plain.resize(sm::kBlockBytes, 0);
    const std::optional<Bytes> proof = sm::sm4Ecb(sm::pinKey(pin.pin), plain, true);
    if (!proof || CRYPTO_memcmp(proof->data(), apdu.data.data() + kAppIdBytes, kProofBytes) != 0) {
        return wrongPin(pin);
    }
    pin.retriesLeft = pin.maxRetries;
    pin.verified = true;
    return Answer::ok();
}

// A new PIN under the key of the PIN that allows the change (the old PIN, or
// the administrator PIN to unblock the user PIN), with the command MAC under
// that key. A MAC that does not match counts as a wrong PIN: the key is the
// PIN's, so anything else would let PINs be guessed without limit.
Answer setNewPin(CardState& state, const Apdu& apdu, uint8_t keyPinType, uint8_t newPinType) {
    const std::optional<Bytes> challenge = sm::takeChallenge(state.device);
    if (apdu.data.size() != kAppIdBytes + kNewPinCipherBytes + sm::kMacBytes) return Answer::status(kSwWrongLength);
    SkfApplication* app = openApp(state, apdu);
    if (app == nullptr) return Answer::status(kSwNotFound);
    PinRef keyPin = pinOf(*app, keyPinType);
    if (keyPin.retriesLeft == 0) return Answer::status(kSwPinLocked);
    if (!challenge) return Answer::status(kSwNoChallenge);
    const Bytes key = sm::pinKey(keyPin.pin);
    if (!sm::macMatches(apdu, key, *challenge)) return wrongPin(keyPin);
    const Bytes cipher(apdu.data.begin() + kAppIdBytes, apdu.data.begin() + kAppIdBytes + kNewPinCipherBytes);
    const std::optional<Bytes> plain = sm::sm4Ecb(key, cipher, false);
    const std::optional<Bytes> block = plain ? sm::unpad(*plain) : std::nullopt;
    if (!block || block->size() != sm::kPinBlockBytes) return Answer::status(kSwWrongData);
    keyPin.retriesLeft = keyPin.maxRetries;
    PinRef newPin = pinOf(*app, newPinType);
    newPin.pin = sm::pinOfBlock(*block);
    newPin.retriesLeft = newPin.maxRetries;
    newPin.isDefault = false;
    return Answer::ok();
}

Answer getPinInfo(CardState& state, const Apdu& apdu) {
    if (apdu.p2 > kUserPin) return Answer::status(kSwWrongP1P2);
    if (apdu.data.size() != kAppIdBytes) return Answer::status(kSwWrongLength);
    SkfApplication* app = openApp(state, apdu);
    if (app == nullptr) return Answer::status(kSwNotFound);
    PinRef pin = pinOf(*app, apdu.p2);
    return Answer::ok({pin.maxRetries, pin.retriesLeft, static_cast<uint8_t>(pin.isDefault ? 1 : 0)});
}

Answer clearSecureState(CardState& state, const Apdu& apdu) {
    if (apdu.data.size() != kAppIdBytes) return Answer::status(kSwWrongLength);
    SkfApplication* app = openApp(state, apdu);
    if (app == nullptr) return Answer::status(kSwNotFound);
    app->adminVerified = false;
    app->userVerified = false;
    return Answer::ok();
}

}  // namespace

std::optional<Answer> SkfPinApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    const bool secure = apdu.cla == kClaSecure;
    switch (apdu.ins) {
        case kInsGetPinInfo:
            return getPinInfo(state, apdu);
        case kInsVerifyPin:
            return verifyPin(state, apdu);
        case kInsClearSecureState:
            return clearSecureState(state, apdu);
        case kInsChangePin:
            // A PIN is changed only under secure messaging.
            if (!secure) return Answer::status(kSwBadSecureMessaging);
            if (apdu.p2 > kUserPin) return Answer::status(kSwWrongP1P2);
            return setNewPin(state, apdu, apdu.p2, apdu.p2);
        case kInsUnlockPin:
            if (!secure) return Answer::status(kSwBadSecureMessaging);
            return setNewPin(state, apdu, kAdminPin, kUserPin);
        default:
            return std::nullopt;
    }
}

}  // namespace skfsim
