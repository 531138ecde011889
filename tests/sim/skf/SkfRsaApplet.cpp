/*
 * Answers the RSA commands of the card through OpenSSL's EVP interface. Each handler reads its
 * fields in wire order, checks them, and only then touches keys. A container's signing and
 * exchange pairs are kept in the card state as DER and rebuilt for each use, while keys that
 * arrive inside a command are used once and not stored. The signing pair has to exist before an
 * exchange pair can be imported, because it unwraps the key that protects it. Session keys,
 * whether generated or imported, go into the shared table and are named by handle from then on.
 */
#include "sim/skf/SkfRsaApplet.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>

#include "sim/skf/SkfFieldReader.h"
#include "sim/skf/SkfKeyTables.h"

namespace skfsim {

namespace {

constexpr uint8_t kInsGenExtRSAKey = 0x52;
constexpr uint8_t kInsGenRSAKeyPair = 0x54;
constexpr uint8_t kInsImportRSAKeyPair = 0x56;
constexpr uint8_t kInsRSASignData = 0x58;
constexpr uint8_t kInsRSAExportSessionKey = 0x5A;
constexpr uint8_t kInsRSAExportSessionKeyEx = 0x5C;
constexpr uint8_t kInsRSAVerify = 0x5E;
constexpr uint8_t kInsExtRSAPubKeyOperation = 0x60;
constexpr uint8_t kInsExtRSAPriKeyOperation = 0x62;
constexpr uint8_t kInsImportSessionKey = 0xA0;

// Both limits are themselves allowed sizes.
constexpr uint32_t kMinBits = 1024;
constexpr uint32_t kMaxBits = 2048;
// The exponent has a fixed width on the wire, so 65537 travels as 00 01 00 01.
constexpr size_t kExponentBytes = 4;
constexpr size_t kSessionKeyBytes = 16;
constexpr uint32_t kAlgSM4ECB = 0x401;
constexpr uint8_t kP1Message = 1;  // P1 of the signature commands: the data are the message
constexpr uint8_t kP1Digest = 2;   // ... the data are its digest

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
// BN_clear_free wipes the number before freeing it, which matters because private parts pass
// through this type as well.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Answer answerWith(uint16_t sw) { return Answer::status(sw); }

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// A multiple of 16 keeps both bits / 8 and bits / 16 whole, the second being the width of each CRT
// part. 1032 is refused, for example, as half its modulus would be 64.5 bytes.
bool bitsAllowed(uint32_t bits) { return bits >= kMinBits && bits <= kMaxBits && bits % 16 == 0; }

// The hash of P2 and the DigestInfo prefix a PKCS#1 v1.5 signature puts
// before its digest (written here: OpenSSL's RSA has none for SM3).
struct SignatureHash {
    const EVP_MD* md;
    Bytes digestInfo;
};
// P2 1 selects SM3, 2 SHA-1 and 3 SHA-256. Any other value gives nothing, which the callers turn
// into a wrong-P1/P2 status.
std::optional<SignatureHash> hashOf(uint8_t p2) {
    switch (p2) {
        case 1:
            return SignatureHash{EVP_sm3(),
                                 {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11,
                                  0x05, 0x00, 0x04, 0x20}};
        case 2:
            return SignatureHash{
                EVP_sha1(), {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}};
        case 3:
            return SignatureHash{EVP_sha256(),
                                 {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                  0x01, 0x05, 0x00, 0x04, 0x20}};
        default: return std::nullopt;
    }
}

// What a signature covers: the DigestInfo of the message (P1 1) or of the
// digest it is given (P1 2); nothing when a given digest has the wrong size.
std::optional<Bytes> signedBlock(const SignatureHash& hash, uint8_t p1, const Bytes& data) {
    // The buffer starts at the largest digest size and is cut to the length EVP_Digest reports.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int digestLen = 0;
    if (p1 == kP1Message) {
        EVP_Digest(data.data(), data.size(), digest.data(), &digestLen, hash.md, nullptr);
        digest.resize(digestLen);
    } else {
        // With SHA-256, for instance, a given digest must be exactly 32 bytes; otherwise the
        // prefix would announce a length that the data do not have.
        if (data.size() != static_cast<size_t>(EVP_MD_get_size(hash.md))) return std::nullopt;
        digest = data;
    }
    Bytes block = hash.digestInfo;
    append(block, digest);
    return block;
}

Bn bnFrom(const Bytes& bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

// Writes the number big-endian, padded with leading zeros to width, so that fields joined one
// after another stay at fixed offsets. A missing parameter or a number too large for width gives
// an empty result.
Bytes bnBytes(const EVP_PKEY* key, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    Bytes out(width);
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1 || BN_bn2binpad(bn, out.data(), static_cast<int>(width)) < 0)
        out.clear();
    // EVP_PKEY_get_bn_param allocates the number, so it is freed here on success and failure
    // alike; null is accepted.
    BN_clear_free(bn);
    return out;
}

// A key from its parts: n and e alone, or the whole pair.
Pkey keyFromParts(const std::vector<std::pair<const char*, Bytes>>& parts) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The builder keeps only pointers to the numbers pushed into it, so they must stay alive until
    // OSSL_PARAM_BLD_to_param has copied them.
    std::vector<Bn> values;
    bool good = build != nullptr;
    for (const auto& [name, bytes] : parts) {
        values.push_back(bnFrom(bytes));
        good = good && values.back() && OSSL_PARAM_BLD_push_BN(build, name, values.back().get()) == 1;
    }
    OSSL_PARAM* params = good ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // Two parts are n and e, a public key. More than two means that private parts are present, and
    // OpenSSL must be told to import the pair.
    const int selection = parts.size() > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (params == nullptr || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1)
        key = nullptr;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key);
}

// RSA public key bytes: the modulus, then a 4-byte exponent.
Pkey publicKey(uint32_t bits, const Bytes& bytes) {
    // For 1024 bits the bytes must number 128 + 4 = 132. The size is checked before the split
    // below, which would otherwise step outside the buffer.
    if (!bitsAllowed(bits) || bytes.size() != bits / 8 + kExponentBytes) return nullptr;
    return keyFromParts({{OSSL_PKEY_PARAM_RSA_N, Bytes(bytes.begin(), bytes.end() - kExponentBytes)},
                         {OSSL_PKEY_PARAM_RSA_E, Bytes(bytes.end() - kExponentBytes, bytes.end())}});
}

// This is the layout publicKey reads back, so a key answered by the card can be sent to it again
// with its bit count in front.
Bytes publicKeyBytes(const EVP_PKEY* key) {
    Bytes out = bnBytes(key, OSSL_PKEY_PARAM_RSA_N, static_cast<size_t>(EVP_PKEY_get_bits(key)) / 8);
    append(out, bnBytes(key, OSSL_PKEY_PARAM_RSA_E, kExponentBytes));
    return out;
}

// Declared early because generate rebuilds spare pairs with it.
Pkey fromDer(const Bytes& der);

// A spare pair of that size if the card has one, else a new one.
Pkey generate(CardState& state, uint32_t bits) {
    for (auto spare = state.rsaSpareKeys.begin(); spare != state.rsaSpareKeys.end(); ++spare) {
        // A spare that does not parse or has another size is passed over and stays in the list.
        Pkey key = fromDer(*spare);
        if (key && static_cast<uint32_t>(EVP_PKEY_get_bits(key.get())) == bits) {
            // Each spare serves once: its DER is wiped and its entry erased. The erase invalidates
            // the iterator, so the function has to return straight after it.
            OPENSSL_cleanse(spare->data(), spare->size());
            state.rsaSpareKeys.erase(spare);
            return key;
        }
    }
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// With a null pointer passed in, i2d_PrivateKey allocates the buffer itself. It holds the private
// key in the clear, so it is wiped as it is freed. An empty result means that encoding failed.
Bytes toDer(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(key, &der);
    Bytes out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_clear_free(der, n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

Pkey fromDer(const Bytes& der) {
    // d2i_PrivateKey advances the pointer it is given, hence the separate variable.
    const unsigned char* p = der.data();
    return Pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
}

// One operation of an EVP_PKEY_CTX: encryption, decryption or signing.
template <class Init, class Op>
std::optional<Bytes> run(EVP_PKEY* key, int padding, Init init, Op op, const Bytes& in) {
    // The init call has to come before the padding is set, since the padding belongs to the
    // operation being prepared. The first op call has no output buffer and only reports the size
    // needed; the second does the work.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t n = 0;
    if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
        op(ctx.get(), nullptr, &n, in.data(), in.size()) != 1)
        return std::nullopt;
    Bytes out(n);
    if (op(ctx.get(), out.data(), &n, in.data(), in.size()) != 1) return std::nullopt;
    // The first size is an upper bound. Unwrapping a 16-byte key with a 2048-bit pair may ask for
    // 256 bytes and then yield 16.
    out.resize(n);
    return out;
}

std::optional<Bytes> encrypt(EVP_PKEY* key, int padding, const Bytes& in) {
    return run(key, padding, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, in);
}
std::optional<Bytes> decrypt(EVP_PKEY* key, int padding, const Bytes& in) {
    return run(key, padding, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, in);
}

// Puts the handle big-endian in front of the rest: handle 0x0102 gives 01 02.
Answer keyHandleAnd(uint16_t keyHandle, const Bytes& rest) {
    Bytes out{static_cast<uint8_t>(keyHandle >> 8), static_cast<uint8_t>(keyHandle)};
    append(out, rest);
    return Answer::ok(std::move(out));
}

// The new pair goes out in the answer and is not stored, so neither a container nor a verified PIN
// is involved.
Answer genExtRSAKey(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t bits = in.be16();
    // The fields are read first and the length judged once, before any of them is used.
    if (!in.done()) return answerWith(kSwWrongLength);
    if (!bitsAllowed(bits)) return answerWith(kSwWrongData);
    Pkey key = generate(state, bits);
    if (!key) return answerWith(kSwWrongData);
    // n, e, d, then the CRT parts, each at its full width.
    const size_t n = bits / 8, h = bits / 16;
    Bytes out = publicKeyBytes(key.get());
    append(out, bnBytes(key.get(), OSSL_PKEY_PARAM_RSA_D, n));
    for (const char* part : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
        append(out, bnBytes(key.get(), part, h));
    return Answer::ok(std::move(out));
}

Answer genRSAKeyPair(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const uint16_t bits = in.be16();
    if (!in.done()) return answerWith(kSwWrongLength);
    // The container is checked before the PIN, so a closed or unknown application answers not
    // found rather than security not satisfied.
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return answerWith(sw);
    if (!userVerified(state, appId)) return answerWith(kSwSecurityNotSatisfied);
    if (!bitsAllowed(bits)) return answerWith(kSwWrongData);
    Pkey key = generate(state, bits);
    if (!key) return answerWith(kSwWrongData);
    // Replaces an earlier signing pair of the container and leaves its exchange pair as it was.
    // Only the public half is answered.
    state.rsaKeys[{appId, containerId}].signKey = toDer(key.get());
    return Answer::ok(publicKeyBytes(key.get()));
}

// The exchange pair arrives as its DER form, SM4-ECB encrypted (PKCS#7)
// under a session key wrapped with the container's signing pair.
Answer importRSAKeyPair(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const uint32_t algId = in.be32();
    // The inner be32 reads the length before bytes takes that many, so the two reads stay in wire
    // order.
    const Bytes wrapped = in.bytes(in.be32());
    const uint32_t bits = in.be32();
    Bytes encrypted = in.bytes(in.be32());
    if (!in.done()) return answerWith(kSwWrongLength);
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return answerWith(sw);
    if (!userVerified(state, appId)) return answerWith(kSwSecurityNotSatisfied);
    // Indexing creates an empty entry for a container without keys; its empty signKey then leads
    // to the not-found answer below.
    SkfRsaKeys& keys = state.rsaKeys[{appId, containerId}];
    if (keys.signKey.empty()) return answerWith(kSwNotFound);
    if (algId != kAlgSM4ECB) return answerWith(kSwNotSupported);
    Pkey signKey = fromDer(keys.signKey);
    std::optional<Bytes> sessionKey = signKey ? decrypt(signKey.get(), RSA_PKCS1_PADDING, wrapped) : std::nullopt;
    // The cipher setup below takes a bare pointer and reads 16 bytes from it, so the length has to
    // be settled here.
    if (!sessionKey || sessionKey->size() != kSessionKeyBytes) return answerWith(kSwWrongData);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_DecryptUpdate may need room for one block beyond its input.
    Bytes der(encrypted.size() + 16);
    int n = 0, tail = 0;
    // The last block is held back until EVP_DecryptFinal_ex has checked and removed the padding.
    // For 1200 encrypted bytes holding 1190, the update writes 1184 and the final call 6, and n +
    // tail is the true length.
    const bool good = ctx != nullptr && EVP_DecryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, sessionKey->data(), nullptr) &&
                      EVP_DecryptUpdate(ctx, der.data(), &n, encrypted.data(), static_cast<int>(encrypted.size())) &&
                      EVP_DecryptFinal_ex(ctx, der.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // The session key is wiped before the result is looked at, so the failure path drops it too.
    OPENSSL_cleanse(sessionKey->data(), sessionKey->size());
    if (!good) return answerWith(kSwWrongData);
    der.resize(static_cast<size_t>(n + tail));
    Pkey key = fromDer(der);
    OPENSSL_cleanse(der.data(), der.size());
    // The decrypted pair must have the size the command announced. The container's exchange pair
    // is replaced only after this check.
    if (!key || static_cast<uint32_t>(EVP_PKEY_get_bits(key.get())) != bits) return answerWith(kSwWrongData);
    keys.exchangeKey = toDer(key.get());
    return Answer::ok();
}

// The private key is loaded only after P1 and P2, the field lengths, the container, the PIN and
// the digest size have been accepted, and each refusal has its own status.
Answer sign(CardState& state, const Apdu& apdu) {
    const std::optional<SignatureHash> hash = hashOf(apdu.p2);
    if (!hash || (apdu.p1 != kP1Message && apdu.p1 != kP1Digest)) return answerWith(kSwWrongP1P2);
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const Bytes data = in.rest();
    if (!in.ok()) return answerWith(kSwWrongLength);
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return answerWith(sw);
    if (!userVerified(state, appId)) return answerWith(kSwSecurityNotSatisfied);
    // A plain find, so that asking for a signature does not add an empty entry to the table.
    auto keys = state.rsaKeys.find({appId, containerId});
    if (keys == state.rsaKeys.end() || keys->second.signKey.empty()) return answerWith(kSwNotFound);
    const std::optional<Bytes> block = signedBlock(*hash, apdu.p1, data);
    if (!block) return answerWith(kSwWrongLength);
    Pkey key = fromDer(keys->second.signKey);
    std::optional<Bytes> signature =
        key ? run(key.get(), RSA_PKCS1_PADDING, EVP_PKEY_sign_init, EVP_PKEY_sign, *block) : std::nullopt;
    if (!signature) return answerWith(kSwWrongData);
    return Answer::ok(std::move(*signature));
}

// The public key comes with the command, so no container, PIN or card state is needed.
Answer verify(const Apdu& apdu) {
    const std::optional<SignatureHash> hash = hashOf(apdu.p2);
    if (!hash || (apdu.p1 != kP1Message && apdu.p1 != kP1Digest)) return answerWith(kSwWrongP1P2);
    FieldReader in(apdu.data);
    const uint32_t bits = in.be32();
    // The width of the key follows from bits, without a length field of its own: 2048 bits means
    // 260 bytes. publicKey then decides whether that size is allowed.
    const Bytes pub = in.bytes(bits / 8 + kExponentBytes);
    const Bytes data = in.bytes(in.be32());
    const Bytes signature = in.bytes(in.be16());
    if (!in.done()) return answerWith(kSwWrongLength);
    Pkey key = publicKey(bits, pub);
    if (!key) return answerWith(kSwWrongData);
    // The block is built just as sign builds it, so the same P1, P2 and data lead to the same
    // bytes.
    const std::optional<Bytes> block = signedBlock(*hash, apdu.p1, data);
    if (!block) return answerWith(kSwWrongLength);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    const bool good = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                      EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), block->data(), block->size()) == 1;
    return good ? Answer::ok() : answerWith(kSwWrongData);
}

// Serves two commands whose layouts differ in one field: 0x5A carries a 4-byte algorithm id and
// makes a new key, while 0x5C carries the 2-byte handle of a key already in the table.
Answer exportSessionKey(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const bool fresh = apdu.ins == kInsRSAExportSessionKey;
    const uint32_t algId = fresh ? in.be32() : 0;
    const uint16_t existing = fresh ? 0 : in.be16();
    const uint32_t bits = in.be32();
    // The public key has no length field and takes whatever is left; publicKey refuses it unless
    // the length fits bits exactly.
    const Bytes pub = in.rest();
    if (!in.ok()) return answerWith(kSwWrongLength);
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return answerWith(sw);
    Pkey key = publicKey(bits, pub);
    if (!key) return answerWith(kSwWrongData);
    if (!fresh) {
        // The handle has to belong to this very application and container; one from elsewhere
        // answers not found.
        const SkfSessionKey* sessionKey = findSessionKey(state, appId, containerId, existing);
        if (sessionKey == nullptr) return answerWith(kSwNotFound);
        std::optional<Bytes> wrapped = encrypt(key.get(), RSA_PKCS1_PADDING, sessionKey->key);
        // The caller already knows the handle, so only the wrapped key is answered.
        return wrapped ? Answer::ok(std::move(*wrapped)) : answerWith(kSwWrongData);
    }
    if (!symmetricFamilyKnown(algId)) return answerWith(kSwWrongData);
    Bytes sessionKey(kSessionKeyBytes);
    if (RAND_bytes(sessionKey.data(), static_cast<int>(sessionKey.size())) != 1) return answerWith(kSwWrongData);
    // Wrapping comes before storing, so a failed encryption leaves no entry behind in the table.
    std::optional<Bytes> wrapped = encrypt(key.get(), RSA_PKCS1_PADDING, sessionKey);
    if (!wrapped) return answerWith(kSwWrongData);
    const uint16_t keyHandle = addSessionKey(state, SkfSessionKey{appId, containerId, algId, std::move(sessionKey)});
    // Handles start at 1, which leaves 0 free to mean that the table is full.
    if (keyHandle == 0) return answerWith(kSwStorageFull);
    return keyHandleAnd(keyHandle, *wrapped);
}

// Raw RSA: the input is one whole block below the modulus.
Answer rawOperation(const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint32_t bits = in.be32();
    // Stays null when the size or a part is refused, and is tested only after the length check.
    Pkey key;
    if (apdu.ins == kInsExtRSAPubKeyOperation) {
        key = publicKey(bits, in.bytes(bits / 8 + kExponentBytes));
    } else if (bitsAllowed(bits)) {
        const size_t n = bits / 8, h = bits / 16;
        // A braced list is evaluated from left to right, so these reads follow the wire order. It
        // is the order genExtRSAKey answers in, so its output fits here unchanged behind a 4-byte
        // bit count.
        std::vector<std::pair<const char*, Bytes>> parts{{OSSL_PKEY_PARAM_RSA_N, in.bytes(n)},
                                                         {OSSL_PKEY_PARAM_RSA_E, in.bytes(kExponentBytes)},
                                                         {OSSL_PKEY_PARAM_RSA_D, in.bytes(n)}};
        for (const char* part :
             {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
              OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
            parts.emplace_back(part, in.bytes(h));
        if (in.ok()) key = keyFromParts(parts);
        // The private parts are wiped whether or not a key was built from them.
        for (auto& part : parts) OPENSSL_cleanse(part.second.data(), part.second.size());
    }
    const Bytes input = in.bytes(in.be32());
    if (!in.done()) return answerWith(kSwWrongLength);
    if (!key) return answerWith(kSwWrongData);
    // Without padding the input must fill the modulus width, 256 bytes for 2048 bits. A number not
    // below the modulus passes this check, but OpenSSL rejects it and the answer is wrong data.
    if (input.size() != bits / 8) return answerWith(kSwWrongLength);
    // With no padding, encrypt is the bare public operation and decrypt the bare private one.
    std::optional<Bytes> out = apdu.ins == kInsExtRSAPubKeyOperation ? encrypt(key.get(), RSA_NO_PADDING, input)
                                                                     : decrypt(key.get(), RSA_NO_PADDING, input);
    return out ? Answer::ok(std::move(*out)) : answerWith(kSwWrongData);
}

// Unwraps a session key with the container's exchange pair, not the signing pair, and answers the
// handle it is stored under.
std::optional<Answer> importSessionKey(CardState& state, const Apdu& apdu) {
    FieldReader in(apdu.data);
    const uint16_t appId = in.be16();
    const uint16_t containerId = in.be16();
    const uint32_t algId = in.be32();
    const Bytes wrapped = in.bytes(in.be32());
    if (!in.done()) return answerWith(kSwWrongLength);
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return answerWith(sw);
    auto keys = state.rsaKeys.find({appId, containerId});
    // Without an RSA exchange pair the command is reported as not handled, just like an unknown
    // instruction, instead of being refused with a status.
    if (keys == state.rsaKeys.end() || keys->second.exchangeKey.empty()) return std::nullopt;
    Pkey key = fromDer(keys->second.exchangeKey);
    std::optional<Bytes> sessionKey = key ? decrypt(key.get(), RSA_PKCS1_PADDING, wrapped) : std::nullopt;
    // Padding may be removed without an error and still leave the wrong length, so the size is
    // checked as well.
    if (!sessionKey || sessionKey->size() != kSessionKeyBytes) return answerWith(kSwWrongData);
    const uint16_t keyHandle = addSessionKey(state, SkfSessionKey{appId, containerId, algId, std::move(*sessionKey)});
    if (keyHandle == 0) return answerWith(kSwStorageFull);
    // Nothing follows the handle, so the answer data are two bytes.
    return keyHandleAnd(keyHandle, {});
}

}  // namespace

// Picks the handler by instruction alone; P1 and P2 are judged only by the two signature commands.
std::optional<Answer> SkfRsaApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    switch (apdu.ins) {
        case kInsGenExtRSAKey: return genExtRSAKey(state, apdu);
        case kInsGenRSAKeyPair: return genRSAKeyPair(state, apdu);
        case kInsImportRSAKeyPair: return importRSAKeyPair(state, apdu);
        case kInsRSASignData: return sign(state, apdu);
        case kInsRSAVerify: return verify(apdu);
        case kInsRSAExportSessionKey:
        case kInsRSAExportSessionKeyEx: return exportSessionKey(state, apdu);
        case kInsExtRSAPubKeyOperation:
        case kInsExtRSAPriKeyOperation: return rawOperation(apdu);
        case kInsImportSessionKey: return importSessionKey(state, apdu);
        default: return std::nullopt;
    }
}

}  // namespace skfsim
