/*
 * Carries out the card's session-key commands, SM4 encryption, decryption and MACs, and digests.
 * handle dispatches on the instruction byte. importKey gives a key its handle, startRun sets up a
 * cipher context for that handle in m_runs, and stepRun feeds it until an ending command or a
 * failed cipher call removes it. Digests need no key: digest keeps one running hash in m_hash,
 * from its init command to its end. Keys live in the CardState passed in, while runs and the hash
 * belong to the applet.
 */
#include "sim/skf/SkfSymmetricApplet.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "sim/skf/SkfFieldReader.h"
#include "sim/skf/SkfKeyTables.h"

namespace skfsim {

namespace {

constexpr uint8_t kInsImportSymmKey = 0xA2;
constexpr uint8_t kInsSetSymmKey = 0x8C;
constexpr uint8_t kInsDestroySessionKey = 0xC4;
// Each kind of run has four codes: init, single, update and final. stepRun treats single and final
// alike, as both take data and end the run, and digest does the same with its own four.
constexpr uint8_t kInsEncryptInit = 0xA4;
constexpr uint8_t kInsEncrypt = 0xA6;
constexpr uint8_t kInsEncryptUpdate = 0xA8;
constexpr uint8_t kInsEncryptFinal = 0xAA;
constexpr uint8_t kInsDecryptInit = 0xAC;
constexpr uint8_t kInsDecrypt = 0xAE;
constexpr uint8_t kInsDecryptUpdate = 0xB0;
constexpr uint8_t kInsDecryptFinal = 0xB2;
constexpr uint8_t kInsDigestInit = 0xB4;
constexpr uint8_t kInsDigest = 0xB6;
constexpr uint8_t kInsDigestUpdate = 0xB8;
constexpr uint8_t kInsDigestFinal = 0xBA;
constexpr uint8_t kInsMacInit = 0xBC;
constexpr uint8_t kInsMac = 0xBE;
constexpr uint8_t kInsMacUpdate = 0xC0;
constexpr uint8_t kInsMacFinal = 0xC2;

// An algorithm identifier splits into a family and a mode in the low byte: 0x402 is family 0x400,
// SM4, with mode 0x02, CBC.
constexpr uint32_t kFamilyMask = 0xFFFFFF00;
constexpr uint32_t kFamilySM4 = 0x400;
constexpr uint32_t kModeECB = 0x01;
constexpr uint32_t kModeCBC = 0x02;
constexpr uint32_t kModeCFB = 0x04;
constexpr uint32_t kModeOFB = 0x08;
constexpr uint32_t kModeMAC = 0x10;
constexpr size_t kBlockBytes = 16;
constexpr size_t kKeyBytes = 16;
constexpr uint32_t kCfbFeedbackBits = 128;
constexpr uint32_t kSm2Bits = 256;
constexpr size_t kSm2CoordinateBytes = 32;
constexpr size_t kMaxSignerIdBytes = 0xFFFF / 8;  // its bit length is a 16-bit field

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Kept with each run, so that a decrypt command cannot continue a context set up for encryption.
enum class RunKind { Encrypt, Decrypt, Mac };

RunKind kindOf(uint8_t ins) {
    switch (ins) {
        case kInsEncryptInit:
        case kInsEncrypt:
        case kInsEncryptUpdate:
        case kInsEncryptFinal: return RunKind::Encrypt;
        case kInsDecryptInit:
        case kInsDecrypt:
        case kInsDecryptUpdate:
        case kInsDecryptFinal: return RunKind::Decrypt;
        // startRun and stepRun are reached with cipher and MAC codes alone, so what is left here
        // is one of the four MAC codes.
        default: return RunKind::Mac;
    }
}

const EVP_CIPHER* sm4Cipher(uint32_t mode) {
    switch (mode) {
        case kModeECB: return EVP_sm4_ecb();
        case kModeCBC:
        // A MAC is the last block of a CBC encryption, so it shares the CBC cipher.
        case kModeMAC: return EVP_sm4_cbc();
        case kModeCFB: return EVP_sm4_cfb128();
        case kModeOFB: return EVP_sm4_ofb();
        default: return nullptr;
    }
}

const EVP_MD* digestOf(uint8_t p2) {
    switch (p2) {
        case 1: return EVP_sm3();
        case 2: return EVP_sha1();
        case 3: return EVP_sha256();
        default: return nullptr;
    }
}

Bytes bnBytes(const BIGNUM* bn) {
    Bytes out(kSm2CoordinateBytes);
    // Left-pads with zeros to 32 bytes, as the hash input in zValue needs fixed-width fields.
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    return out;
}

}  // namespace

// State of one cipher or MAC operation between commands. The context carries the chaining value
// and any partial block, and the ids record which application and container started the run.
struct SkfSymmetricApplet::Run {
    RunKind kind = RunKind::Encrypt;
    uint16_t appId = 0;
    uint16_t containerId = 0;
    bool padding = false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx;
    Bytes macInput;  // a MAC is computed whole at its end
};

struct SkfSymmetricApplet::Hash {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
};

// Defined after Run and Hash because the smart pointers to them need complete types to destroy
// what they hold.
SkfSymmetricApplet::SkfSymmetricApplet() = default;
SkfSymmetricApplet::~SkfSymmetricApplet() = default;

std::optional<Answer> SkfSymmetricApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    switch (apdu.ins) {
        case kInsImportSymmKey:
        case kInsSetSymmKey: return importKey(state, apdu);
        case kInsDestroySessionKey: return destroyKey(state, apdu);
        case kInsEncryptInit:
        case kInsDecryptInit:
        case kInsMacInit: return startRun(state, apdu);
        case kInsEncrypt:
        case kInsEncryptUpdate:
        case kInsEncryptFinal:
        case kInsDecrypt:
        case kInsDecryptUpdate:
        case kInsDecryptFinal:
        case kInsMac:
        case kInsMacUpdate:
        case kInsMacFinal: return stepRun(state, apdu);
        case kInsDigestInit:
        case kInsDigest:
        case kInsDigestUpdate:
        case kInsDigestFinal: return digest(apdu);
        // No answer at all, unlike an error status, tells the caller that the instruction is not
        // handled here.
        default: return std::nullopt;
    }
}

Answer SkfSymmetricApplet::importKey(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const uint32_t algId = in.be32();
    // importSymmKey counts its key; setSymmKey sends it bare.
    const size_t keyLen = apdu.ins == kInsImportSymmKey ? in.be32() : in.left();
    Bytes key = in.bytes(keyLen);
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    // The length is settled here, so startRun can hand the key straight to SM4, which reads 16
    // bytes without being told a size.
    if (!symmetricFamilyKnown(algId) || key.size() != kKeyBytes) return Answer::status(kSwWrongData);
    const uint16_t keyHandle = addSessionKey(state, SkfSessionKey{appId, containerId, algId, std::move(key)});
    // A handle of zero means that no slot was given, so zero never goes out as a valid handle.
    if (keyHandle == 0) return Answer::status(kSwStorageFull);
    return Answer::ok({static_cast<uint8_t>(keyHandle >> 8), static_cast<uint8_t>(keyHandle)});
}

Answer SkfSymmetricApplet::destroyKey(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const uint16_t keyHandle = in.be16();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (findSessionKey(state, appId, containerId, keyHandle) == nullptr) return Answer::status(kSwNotFound);
    // Erasing the entry frees its memory without clearing it, so the key bytes are wiped first.
    OPENSSL_cleanse(state.sessionKeys[keyHandle].key.data(), state.sessionKeys[keyHandle].key.size());
    state.sessionKeys.erase(keyHandle);
    // A run's context keeps its own expanded key and would go on working without the session key;
    // it must also not carry over to a later key with the same handle.
    m_runs.erase(keyHandle);
    return Answer::ok();
}

Answer SkfSymmetricApplet::startRun(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const uint16_t keyHandle = in.be16();
    const uint32_t algId = in.be32();
    // The IV comes with its 2-byte length in front, so an absent IV is a length of zero.
    const Bytes iv = in.bytes(in.be16());
    const uint32_t padding = in.be32();
    const uint32_t feedbackBits = in.be32();
    if (!in.done()) return Answer::status(kSwWrongLength);
    const SkfSessionKey* key = findSessionKey(state, appId, containerId, keyHandle);
    if (key == nullptr) return Answer::status(kSwNotFound);
    const RunKind kind = kindOf(apdu.ins);
    // For 0x410 this leaves 0x10, the MAC mode. The mode comes from this command and not from the
    // identifier stored with the key.
    const uint32_t mode = algId & ~kFamilyMask;
    if ((algId & kFamilyMask) != kFamilySM4) return Answer::status(kSwNotSupported);
    // Both or neither: a MAC instruction needs the MAC mode, and the cipher instructions must not
    // use it.
    if ((kind == RunKind::Mac) != (mode == kModeMAC)) return Answer::status(kSwWrongData);
    const EVP_CIPHER* cipher = sm4Cipher(mode);
    if (cipher == nullptr || padding > 1) return Answer::status(kSwWrongData);
    // The CFB cipher used here feeds back whole 128-bit blocks, so another width is refused; zero
    // is accepted as unspecified.
    if (mode == kModeCFB && feedbackBits != 0 && feedbackBits != kCfbFeedbackBits) return Answer::status(kSwWrongData);
    // ECB takes no IV; a MAC without one starts from zeros.
    Bytes ivUsed(kBlockBytes, 0);
    if (mode != kModeECB) {
        if (iv.size() == kBlockBytes) {
            ivUsed = iv;
        } else if (!(mode == kModeMAC && iv.empty())) {
            return Answer::status(kSwWrongData);
        }
    }
    auto run = std::make_unique<Run>();
    run->kind = kind;
    run->appId = appId;
    run->containerId = containerId;
    run->padding = padding != 0;
    run->ctx.reset(EVP_CIPHER_CTX_new());
    // A MAC runs in the encrypting direction, as its value is a cipher block.
    const int encrypting = kind == RunKind::Decrypt ? 0 : 1;
    if (!run->ctx ||
        EVP_CipherInit_ex(run->ctx.get(), cipher, nullptr, key->key.data(), ivUsed.data(), encrypting) != 1 ||
        EVP_CIPHER_CTX_set_padding(run->ctx.get(), run->padding ? 1 : 0) != 1)
        return Answer::status(kSwWrongData);
    // Stored only once the setup has succeeded: a refused init leaves an earlier run on this
    // handle in place, a good one replaces it.
    m_runs[keyHandle] = std::move(run);
    return Answer::ok();
}

Answer SkfSymmetricApplet::stepRun(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const uint16_t keyHandle = in.be16();
    const Bytes data = in.rest();
    if (!in.ok()) return Answer::status(kSwWrongLength);
    if (findSessionKey(state, appId, containerId, keyHandle) == nullptr) return Answer::status(kSwNotFound);
    auto found = m_runs.find(keyHandle);
    // The session key alone is not enough: the handle needs a started run of the same kind, from
    // the same application and container.
    if (found == m_runs.end() || found->second->kind != kindOf(apdu.ins) || found->second->appId != appId ||
        found->second->containerId != containerId)
        return Answer::status(kSwConditionsNotSatisfied);
    Run& run = *found->second;
    // Whatever is not an update ends the run, so a single command needs an init before it just as
    // a final one does.
    const bool ends = apdu.ins != kInsEncryptUpdate && apdu.ins != kInsDecryptUpdate && apdu.ins != kInsMacUpdate;

    if (run.kind == RunKind::Mac) {
        run.macInput.insert(run.macInput.end(), data.begin(), data.end());
        // Updates just collect input and return no data; the cipher first runs at the end.
        if (!ends) return Answer::ok();
        // CBC over the whole input; the MAC is the last block.
        Bytes out(run.macInput.size() + kBlockBytes);
        int n = 0, tail = 0;
        const bool good = EVP_CipherUpdate(run.ctx.get(), out.data(), &n, run.macInput.data(),
                                           static_cast<int>(run.macInput.size())) == 1 &&
                          EVP_CipherFinal_ex(run.ctx.get(), out.data() + n, &tail) == 1 && n + tail > 0;
        m_runs.erase(found);
        if (!good) return Answer::status(kSwWrongLength);
        // With padding, 20 bytes of input give n = 16 and tail = 16, so the MAC is bytes 16 to 31.
        // Without padding those 20 bytes would fail in the final call.
        const size_t total = static_cast<size_t>(n + tail);
        return Answer::ok(Bytes(out.begin() + static_cast<std::ptrdiff_t>(total - kBlockBytes),
                                out.begin() + static_cast<std::ptrdiff_t>(total)));
    }

    // An update can release up to a block held back from earlier data, and the final call can
    // write another, hence two blocks beyond the input.
    Bytes out(data.size() + 2 * kBlockBytes);
    int n = 0;
    if (EVP_CipherUpdate(run.ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1) {
        // After a failed update the chaining state is no longer dependable, so the run is dropped
        // and the host has to start again.
        m_runs.erase(found);
        return Answer::status(kSwWrongData);
    }
    if (ends) {
        int tail = 0;
        // The whole-block rule bites in ECB and CBC; CFB and OFB work as streams and finish at any
        // length.
        const bool good = EVP_CipherFinal_ex(run.ctx.get(), out.data() + n, &tail) == 1;
        // Copied out because erasing the map entry destroys the run that the reference points to.
        const bool padded = run.padding;
        m_runs.erase(found);
        // Unpadded data must fill whole blocks; padded data must unpad.
        if (!good) return Answer::status(padded ? kSwWrongData : kSwWrongLength);
        n += tail;
    }
    out.resize(static_cast<size_t>(n));
    return Answer::ok(std::move(out));
}

Answer SkfSymmetricApplet::digest(const Apdu& apdu) {
    if (apdu.ins == kInsDigestInit) {
        const EVP_MD* md = digestOf(apdu.p2);
        // P2 selects the hash and P1 must be zero.
        if (md == nullptr || apdu.p1 != 0) return Answer::status(kSwWrongP1P2);
        Bytes z;
        if (!apdu.data.empty()) {
            // The signer data: the key's bit length, X || Y, the identifier.
            FieldReader in(apdu.data);
            const uint32_t bits = in.be32();
            if (bits != kSm2Bits) return Answer::status(kSwWrongData);
            // bits / 4 is the size of both coordinates together: 256 / 4 = 64 bytes. The check
            // above has fixed bits, so the size is not the host's to choose.
            const Bytes point = in.bytes(bits / 4);
            const Bytes id = in.bytes(in.be32());
            if (!in.done()) return Answer::status(kSwWrongLength);
            // Z belongs to SM2 with SM3, so signer data is refused with the other hashes.
            if (apdu.p2 != 1 || id.size() > kMaxSignerIdBytes) return Answer::status(kSwWrongData);
            z = zValue(id, point);
        }
        auto hash = std::make_unique<Hash>();
        hash->ctx.reset(EVP_MD_CTX_new());
        if (!hash->ctx || EVP_DigestInit_ex(hash->ctx.get(), md, nullptr) != 1 ||
            EVP_DigestUpdate(hash->ctx.get(), z.data(), z.size()) != 1)
            return Answer::status(kSwWrongData);
        // There is one hash for the applet and no handle, so a new init discards a digest still
        // under way, though only after its own setup has worked.
        m_hash = std::move(hash);
        return Answer::ok();
    }
    // Single, update and final all need a prior init.
    if (!m_hash) return Answer::status(kSwConditionsNotSatisfied);
    if (EVP_DigestUpdate(m_hash->ctx.get(), apdu.data.data(), apdu.data.size()) != 1) {
        m_hash.reset();
        return Answer::status(kSwWrongData);
    }
    if (apdu.ins == kInsDigestUpdate) return Answer::ok();
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    const bool good = EVP_DigestFinal_ex(m_hash->ctx.get(), out.data(), &n) == 1;
    // Cleared whether or not the final call worked, so the next digest must begin with an init.
    m_hash.reset();
    if (!good) return Answer::status(kSwWrongData);
    // Cuts the largest digest size to the actual one: 32 bytes for SM3 and SHA-256, 20 for SHA-1.
    out.resize(n);
    return Answer::ok(std::move(out));
}

// Hashes the identifier's bit length, the identifier, a, b, the generator and the public key, in
// that order. The caller must keep the identifier within kMaxSignerIdBytes, or its bit length
// would not fit the two bytes written.
Bytes SkfSymmetricApplet::zValue(const Bytes& signerId, const Bytes& publicKeyXY) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX* bn = BN_CTX_new();
    BIGNUM* p = BN_new();
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    BIGNUM* gx = BN_new();
    BIGNUM* gy = BN_new();
    Bytes input;
    // A 16-byte identifier gives 128 bits, so the input starts 00 80.
    const size_t idBits = signerId.size() * 8;
    input.push_back(static_cast<uint8_t>(idBits >> 8));
    input.push_back(static_cast<uint8_t>(idBits));
    input.insert(input.end(), signerId.begin(), signerId.end());
    if (group != nullptr && bn != nullptr && EC_GROUP_get_curve(group, p, a, b, bn) == 1 &&
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, bn) == 1) {
        // p is fetched along with a and b, but it is not part of the hash input.
        for (const BIGNUM* v : {a, b, gx, gy}) {
            const Bytes bytes = bnBytes(v);
            input.insert(input.end(), bytes.begin(), bytes.end());
        }
    }
    input.insert(input.end(), publicKeyXY.begin(), publicKeyXY.end());
    // An SM3 digest is 32 bytes, the same size as a coordinate.
    Bytes z(kSm2CoordinateBytes);
    unsigned int n = 0;
    EVP_Digest(input.data(), input.size(), z.data(), &n, EVP_sm3(), nullptr);
    for (BIGNUM* v : {p, a, b, gx, gy}) BN_free(v);
    BN_CTX_free(bn);
    EC_GROUP_free(group);
    return z;
}

}  // namespace skfsim
