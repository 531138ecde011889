/*
 * Does the SM4 and SHA-1 work behind MAC-protected commands and PIN blocks. macMatches recomputes
 * a command's MAC through commandMac, which goes down to sm4CbcEncrypt and sm4; pinKey hashes the
 * block pinBlock lays out, and unpad opens a length-prefixed plaintext. Apart from takeChallenge,
 * which empties the device's challenge, the functions keep no state.
 */
#include "sim/skf/SkfSecureChannel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <span>

#include "sim/ByteJoin.h"

namespace skfsim::sm {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<Bytes> sm4(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& data,
                         bool encrypt) {
    if (key.size() != kKeyBytes || data.empty() || data.size() % kBlockBytes != 0) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // One spare block, the room EVP may ask for; with padding off the output ends up as long as
    // the data.
    Bytes out(data.size() + kBlockBytes);
    int n = 0;
    int tail = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

std::optional<Bytes> takeChallenge(SkfDevice& device) {
    std::optional<Bytes> challenge = std::move(device.challenge);
    // Moving from an optional leaves it engaged, so only the reset makes the challenge count as
    // gone.
    device.challenge.reset();
    return challenge;
}

std::optional<Bytes> sm4Ecb(const Bytes& key, const Bytes& data, bool encrypt) {
    return sm4(EVP_sm4_ecb(), key, nullptr, data, encrypt);
}

std::optional<Bytes> sm4CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
    if (iv.size() != kBlockBytes) return std::nullopt;
    return sm4(EVP_sm4_cbc(), key, iv.data(), data, true);
}

Bytes pinBlock(const Bytes& pin) {
    Bytes block(kPinBlockBytes, 0);
    // A PIN longer than 16 bytes is cut, a shorter one keeps the zero fill.
    for (size_t i = 0; i < pin.size() && i < kPinBlockBytes; ++i) block[i] = pin[i];
    return block;
}

Bytes pinKey(const Bytes& pin) {
    const Bytes block = pinBlock(pin);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha1(), nullptr);
    // SHA-1 gives 20 bytes, of which the SM4 key takes the first 16.
    return Bytes(digest, digest + kKeyBytes);
}

Bytes pinOfBlock(const Bytes& block) {
    // A block of zeros alone yields an empty PIN.
    size_t end = block.size();
    while (end > 0 && block[end - 1] == 0) --end;
    return Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<Bytes> commandMac(const Apdu& apdu, const Bytes& key, const Bytes& challenge) {
    if (apdu.data.size() < kMacBytes || challenge.size() != kChallengeBytes) return std::nullopt;
    const size_t bodyBytes = apdu.data.size() - kMacBytes;
    const size_t lc = apdu.data.size();
    // Seven header bytes, then the body. With 12 data bytes Lc is 12 and the body 8, so the input
    // is 15 bytes and the 80 completes one block; one more body byte would take it to two blocks.
    Bytes input = simbytes::Joined({static_cast<uint8_t>(apdu.cla | 0x04), apdu.ins, apdu.p1, apdu.p2, 0,
                                    static_cast<uint8_t>(lc >> 8), static_cast<uint8_t>(lc)},
                                   std::span(apdu.data).first(bodyBytes));
    input.push_back(0x80);
    while (input.size() % kBlockBytes != 0) input.push_back(0);
    Bytes iv(challenge);
    iv.resize(kBlockBytes, 0);
    const std::optional<Bytes> cipher = sm4CbcEncrypt(key, iv, input);
    if (!cipher) return std::nullopt;
    // The MAC is the first four bytes of the last cipher block.
    return Bytes(cipher->end() - kBlockBytes, cipher->end() - kBlockBytes + kMacBytes);
}

bool macMatches(const Apdu& apdu, const Bytes& key, const Bytes& challenge) {
    const std::optional<Bytes> mac = commandMac(apdu, key, challenge);
    // commandMac yields nothing for data shorter than a MAC, so the subtraction cannot wrap.
    return mac && CRYPTO_memcmp(mac->data(), apdu.data.data() + apdu.data.size() - kMacBytes, kMacBytes) == 0;
}

std::optional<Bytes> unpad(const Bytes& plain) {
    if (plain.size() < 3 || plain.size() % kBlockBytes != 0) return std::nullopt;
    const size_t n = static_cast<size_t>(plain[0]) | static_cast<size_t>(plain[1]) << 8;
    // The bound comes first, as it keeps plain[2 + n] inside the buffer. With n = 13 the 80 is
    // byte 15 and one block suffices; n = 14 needs two.
    if (n + 3 > plain.size() || plain[2 + n] != 0x80) return std::nullopt;
    for (size_t i = 3 + n; i < plain.size(); ++i) {
        if (plain[i] != 0) return std::nullopt;
    }
    // The padding never spends a whole block on nothing.
    if (plain.size() != ((n + 2) / kBlockBytes + 1) * kBlockBytes) return std::nullopt;
    return Bytes(plain.begin() + 2, plain.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}

}  // namespace skfsim::sm
