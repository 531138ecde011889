/*
 * Carries out the SM2 commands: making, importing and exporting key pairs, signing, verifying,
 * encrypting, and setting up session keys by wrapping or by key agreement. Each command reads its
 * fields through a Reader, checks the length first and any container rights next, and only then
 * works on keys. Container key pairs, session keys and running agreements live in the shared card
 * state under ids or handles, so one command can build on another. Signing uses a container's
 * signing pair; unwrapping session keys and agreement use its exchange pair. The curve arithmetic
 * is left to the sm2 functions.
 */
#include "sim/skf/SkfEccApplet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "sim/skf/SkfSm2.h"

namespace skfsim {

namespace {

constexpr uint8_t kInsGenEccKeyPair = 0x70;
constexpr uint8_t kInsImportEccKeyPair = 0x72;
constexpr uint8_t kInsEccSignData = 0x74;
constexpr uint8_t kInsEccVerify = 0x76;
constexpr uint8_t kInsEccExportSessionKey = 0x78;
constexpr uint8_t kInsExtEccEncrypt = 0x7A;
constexpr uint8_t kInsExtEccDecrypt = 0x7C;
constexpr uint8_t kInsExtEccSign = 0x7E;
constexpr uint8_t kInsEccExportSessionKeyEx = 0x80;
constexpr uint8_t kInsGenerateAgreementData = 0x82;
constexpr uint8_t kInsGenerateAgreementDataAndKey = 0x84;
constexpr uint8_t kInsGenerateKey = 0x86;
constexpr uint8_t kInsExportPublicKey = 0x88;
constexpr uint8_t kInsImportSessionKey = 0xA0;

constexpr uint16_t kSwNotSupported = 0x6A81;
constexpr uint16_t kSwStorageFull = 0x6A84;

constexpr uint8_t kSignTypeWithId = 1;
constexpr uint8_t kSignTypeDigest = 2;
constexpr uint8_t kSelectorSign = 1;
constexpr uint8_t kSelectorExchange = 0;
constexpr uint32_t kEnvelopeVersion = 1;
constexpr uint32_t kSm4Ecb = 0x401;
constexpr size_t kSessionKeyBytes = 16;
constexpr size_t kSm4BlockBytes = 16;

// Reads the data field front to back; a field past its end spoils it.
class Reader {
public:
    // Keeps a reference, not a copy, so the bytes must outlive the reader.
    explicit Reader(const Bytes& data) : m_data(data) {}
    uint16_t u16() {
        const Bytes b = bytes(2);
        // A missing field reads as 0, which is also a legal value. Callers therefore have to ask
        // done() before they trust what they read.
        return b.size() == 2 ? static_cast<uint16_t>(b[0] << 8 | b[1]) : 0;
    }
    uint32_t u32() {
        const Bytes b = bytes(4);
        return b.size() == 4 ? static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                   static_cast<uint32_t>(b[2]) << 8 | b[3]
                             : 0;
    }
    Bytes bytes(uint64_t n) {
        // Comparing with what is left, not adding n to the position, rules out overflow even for a
        // length of 0xFFFFFFFF. The subtraction cannot wrap because m_at never passes the end.
        if (!m_ok || m_data.size() - m_at < n) {
            // The failure sticks: every later read gives nothing, and done() stays false. That
            // lets a handler read all its fields first and check once.
            m_ok = false;
            return {};
        }
        Bytes out(m_data.begin() + static_cast<std::ptrdiff_t>(m_at),
                  m_data.begin() + static_cast<std::ptrdiff_t>(m_at + n));
        m_at += n;
        return out;
    }
    // A 32-bit length, then that many bytes.
    Bytes counted() { return bytes(u32()); }
    // Takes everything left, so a done() after it can only fail because an earlier field was
    // short.
    Bytes rest() { return bytes(m_data.size() - m_at); }
    // Every field was there and nothing is left over.
    bool done() const { return m_ok && m_at == m_data.size(); }

private:
    const Bytes& m_data;
    uint64_t m_at = 0;
    bool m_ok = true;
};

void putU32(Bytes& out, uint32_t v) {
    // Big-endian, so 256 goes out as 00 00 01 00.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A secret the card holds for one command, wiped when it goes out of scope.
// It owns its bytes (taken by move, so no copy is left behind) and reads like
// the optional it replaces; a guard beside the buffer could run after the
// buffer was freed and write into freed memory.
class Secret {
public:
    // Left implicit on purpose of use: it lets a function's optional result initialise a Secret
    // directly with =, an empty one included.
    Secret(std::optional<Bytes> bytes) : m_bytes(std::move(bytes)) {}
    explicit Secret(Bytes bytes) : m_bytes(std::move(bytes)) {}
    ~Secret() {
        // Wipes only the buffer held at the end. Growing the vector through operator* would free
        // the old block unwiped, so the size should stay fixed.
        if (m_bytes) OPENSSL_cleanse(m_bytes->data(), m_bytes->size());
    }
    // Deleting the copy also leaves the class without a move, so each secret has exactly one owner
    // and is built in place.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    explicit operator bool() const { return m_bytes.has_value(); }
    // Only valid when the Secret holds a value, so test it first.
    Bytes& operator*() { return *m_bytes; }
    Bytes* operator->() { return &*m_bytes; }

private:
    std::optional<Bytes> m_bytes;
};

// The key length of the symmetric algorithms a session key may have: SM1,
// SSF33 and SM4 in any mode.
std::optional<size_t> sessionKeyBytes(uint32_t algId) {
    // Clears the low byte, which selects the mode: 0x401 and 0x402 both become 0x400 and are
    // accepted, while 0x501 becomes 0x500 and is not.
    const uint32_t family = algId & ~0xFFu;
    if (family == 0x100 || family == 0x200 || family == 0x400) return kSessionKeyBytes;
    return std::nullopt;
}

// 9000 when the application is open and holds the container, else 6A88.
uint16_t checkContainer(const CardState& state, uint16_t appId, uint16_t containerId) {
    auto app = state.applications.find(appId);
    if (app == state.applications.end() || !app->second.open) return kSwNotFound;
    // The container has to exist; its own open flag is not consulted.
    return app->second.containers.count(containerId) != 0 ? kSwOk : kSwNotFound;
}

// As checkContainer, and the user PIN verified (6982).
uint16_t checkUserContainer(const CardState& state, uint16_t appId, uint16_t containerId) {
    const uint16_t sw = checkContainer(state, appId, containerId);
    if (sw != kSwOk) return sw;
    // at() cannot throw here, as checkContainer has just found the application.
    return state.applications.at(appId).userVerified ? kSwOk : kSwSecurityNotSatisfied;
}

const SkfEccKeyPair* keyOf(const CardState& state, uint16_t appId, uint16_t containerId, bool sign) {
    // Uses find, so asking for a key never creates a record. The pointer leads into the card state
    // and holds only until that pair is replaced or its record erased.
    auto keys = state.eccKeys.find({appId, containerId});
    if (keys == state.eccKeys.end()) return nullptr;
    const std::optional<SkfEccKeyPair>& pair = sign ? keys->second.signKey : keys->second.exchangeKey;
    return pair ? &*pair : nullptr;
}

sm2::KeyPair pairOf(const SkfEccKeyPair& key) { return {key.privateKey, key.publicKey}; }

// The lowest free handle from 1; none when the table is full.
template <class Map>
std::optional<typename Map::key_type> freeHandle(const Map& table, uint64_t last) {
    // The counter is wider than the handle types. With a 16-bit counter and a last handle of
    // 0xFFFF, the increment would wrap to 0 and the loop would never end. Handle 0 is not given
    // out; with 1, 2 and 4 taken the result is 3.
    for (uint64_t h = 1; h <= last; ++h) {
        const auto handle = static_cast<typename Map::key_type>(h);
        if (table.count(handle) == 0) return handle;
    }
    return std::nullopt;
}

std::optional<uint16_t> addSessionKey(CardState& state, SkfSessionKey key) {
    // The table holds at most 65,535 keys; after that the caller gets no handle and nothing is
    // stored.
    std::optional<uint16_t> handle = freeHandle(state.sessionKeys, 0xFFFF);
    if (handle) state.sessionKeys.emplace(*handle, std::move(key));
    return handle;
}

// A cipher in the key's wire form: C1, C3, the length of C2, C2.
std::optional<Bytes> readWireCipher(Reader& in) {
    // The length field is dropped, leaving C1, C3 and C2 in one run, the form the sm2 functions
    // work on here.
    Bytes cipher = in.bytes(sm2::kPointBytes + sm2::kHashBytes);
    const Bytes text = in.counted();
    cipher.insert(cipher.end(), text.begin(), text.end());
    // Catches only a missing head. A missing C2 still returns a value, so callers must test done()
    // as well.
    if (cipher.size() < sm2::kPointBytes + sm2::kHashBytes) return std::nullopt;
    return cipher;
}

void putWireCipher(Bytes& out, const Bytes& cipher) {
    // The cipher must be at least as long as this head, or the size below would wrap and the
    // ranges would run past the end.
    const auto head = static_cast<std::ptrdiff_t>(sm2::kPointBytes + sm2::kHashBytes);
    out.insert(out.end(), cipher.begin(), cipher.begin() + head);
    putU32(out, static_cast<uint32_t>(cipher.size() - sm2::kPointBytes - sm2::kHashBytes));
    out.insert(out.end(), cipher.begin() + head, cipher.end());
}

// A public key field: its bit length, then bits/4 bytes that lie on the curve.
std::optional<Bytes> readPublicKey(Reader& in) {
    const uint32_t bits = in.u32();
    // A point is two coordinates, so bits/4 is twice the byte length: 256 bits give 64 bytes. The
    // bytes are read before the bit length is judged, which lets callers report a short field as
    // 6700 and a bad key as 6A80.
    Bytes key = in.bytes(bits / 4);
    if (bits != sm2::kBits || !sm2::Curve::sm2().onCurve(key)) return std::nullopt;
    return key;
}

std::optional<Bytes> sm4EcbDecrypt(const Bytes& key, const Bytes& in) {
    // EVP takes a bare pointer to the key and reads 16 bytes from it, so the key size has to be
    // checked here. Empty input and partial blocks are refused too.
    if (key.size() != kSessionKeyBytes || in.empty() || in.size() % kSm4BlockBytes != 0) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size());
    int len = 0;
    // With padding off and whole blocks only, the update writes all the output, so no final call
    // is needed and the sizes of input and output match.
    const bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1;
    // Accepts null, so it also serves the case where no context could be made.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return out;
}

Answer genEccKeyPair(CardState& state, const Apdu& apdu) {
    Reader in(apdu.data);
    // The declarators are evaluated left to right, so the reads follow the order of the fields on
    // the wire. The same holds wherever one declaration reads several fields.
    const uint16_t appId = in.u16(), containerId = in.u16();
    const uint32_t bits = in.u32();
    if (!in.done()) return Answer::status(kSwWrongLength);
    // The length is judged before this, so a malformed command gets 6700 whatever state the
    // application is in.
    if (const uint16_t sw = checkUserContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    if (bits != sm2::kBits) return Answer::status(kSwWrongData);
    std::optional<sm2::KeyPair> pair = sm2::Curve::sm2().generate();
    if (!pair) return Answer::status(kSwWrongData);
    // Creates the container's record if there is none, and replaces an earlier signing pair. The
    // exchange pair is untouched.
    state.eccKeys[{appId, containerId}].signKey = SkfEccKeyPair{pair->privateKey, pair->publicKey};
    // The card state now has its own copy, so this temporary one is wiped.
    OPENSSL_cleanse(pair->privateKey.data(), pair->privateKey.size());
    // The bare point, without the bit length that exportPublicKey puts in front.
    return Answer::ok(pair->publicKey);
}

// The enveloped key pair becomes the container's exchange pair: a session
// key wrapped under the container's signing key protects the private key.
Answer importEccKeyPair(CardState& state, const Apdu& apdu) {
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    const uint32_t version = in.u32(), symmAlgId = in.u32(), bits = in.u32();
    // The session key comes wrapped in the middle of the field, before the public key and the
    // encrypted private key.
    std::optional<Bytes> wrapped = readWireCipher(in);
    const uint32_t publicBits = in.u32();
    const Bytes publicKey = in.bytes(publicBits / 4);
    Bytes encrypted = in.counted();
    if (!in.done() || !wrapped) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkUserContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    // A signing pair must already be in the container, because the envelope was made for its
    // public key.
    const SkfEccKeyPair* signKey = keyOf(state, appId, containerId, true);
    if (signKey == nullptr) return Answer::status(kSwNotFound);
    if (version != kEnvelopeVersion || symmAlgId != kSm4Ecb || bits != sm2::kBits || publicBits != sm2::kBits) {
        return Answer::status(kSwWrongData);
    }
    Secret symmKey = sm2::decrypt(signKey->privateKey, *wrapped);
    // When unwrapping fails there is no key to dereference; the empty result then falls into the
    // check below.
    Secret plain = symmKey ? sm4EcbDecrypt(*symmKey, encrypted) : std::nullopt;
    // The scalar, alone or right-aligned in a 64-byte field of zeros.
    if (!plain || (plain->size() != sm2::kScalarBytes && plain->size() != 2 * sm2::kScalarBytes)) {
        return Answer::status(kSwWrongData);
    }
    // For a 64-byte field this is 32, and for a bare 32-byte scalar it is 0, which makes the zero
    // check an empty range.
    const auto pad = static_cast<std::ptrdiff_t>(plain->size() - sm2::kScalarBytes);
    if (std::any_of(plain->begin(), plain->begin() + pad, [](uint8_t b) { return b != 0; })) {
        return Answer::status(kSwWrongData);
    }
    Secret privateKey{Bytes(plain->begin() + pad, plain->end())};
    // The public key derived from the scalar must equal the one sent. This catches a wrong session
    // key, since ECB decryption without padding reports no error of its own.
    if (sm2::Curve::sm2().publicOf(*privateKey) != publicKey) return Answer::status(kSwWrongData);
    // Only the exchange pair is replaced; the signing pair that opened the envelope remains.
    state.eccKeys[{appId, containerId}].exchangeKey = SkfEccKeyPair{*privateKey, publicKey};
    return Answer::ok();
}

// Type 1: the card hashes Z (from the id and the container's public key)
// with the message; type 2: the data is the digest.
Answer eccSignData(CardState& state, const Apdu& apdu) {
    if (apdu.p1 != kSignTypeWithId && apdu.p1 != kSignTypeDigest) return Answer::status(kSwWrongP1P2);
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    // A digest command has no id field, so reading one would eat into the digest.
    const Bytes id = apdu.p1 == kSignTypeWithId ? in.counted() : Bytes{};
    const Bytes data = in.rest();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkUserContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    const SkfEccKeyPair* key = keyOf(state, appId, containerId, true);
    if (key == nullptr) return Answer::status(kSwNotFound);
    Bytes digest = data;
    if (apdu.p1 == kSignTypeWithId) {
        std::optional<Bytes> z = sm2::Curve::sm2().z(id, key->publicKey);
        if (!z) return Answer::status(kSwWrongData);
        z->insert(z->end(), data.begin(), data.end());
        // The digest is SM3 over Z followed by the message. Whoever verifies needs the same id and
        // public key to arrive at it.
        digest = sm2::sm3(*z);
    } else if (digest.size() != sm2::kHashBytes) {
        // Data of any length can be hashed for type 1, but a ready digest must have the exact SM3
        // size.
        return Answer::status(kSwWrongLength);
    }
    std::optional<Bytes> signature = sm2::signDigest(key->privateKey, digest);
    if (!signature) return Answer::status(kSwWrongData);
    Bytes out;
    putU32(out, sm2::kBits);
    out.insert(out.end(), signature->begin(), signature->end());
    return Answer::ok(std::move(out));
}

// A failed verification is wrong data (6A80).
Answer eccVerify(const Apdu& apdu) {
    Reader in(apdu.data);
    // The key arrives with the command, so no application, container or PIN is involved.
    std::optional<Bytes> publicKey = readPublicKey(in);
    const Bytes digest = in.counted();
    const Bytes signature = in.rest();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (!publicKey) return Answer::status(kSwWrongData);
    // The signature has no length field of its own: it is whatever follows the digest, so its size
    // is checked here.
    if (digest.size() != sm2::kHashBytes || signature.size() != sm2::kSignatureBytes) {
        return Answer::status(kSwWrongLength);
    }
    return Answer::status(sm2::verifyDigest(*publicKey, digest, signature) ? kSwOk : kSwWrongData);
}

Answer cipherReply(const Bytes& cipher) {
    Bytes out;
    putU32(out, sm2::kBits);
    putWireCipher(out, cipher);
    return Answer::ok(std::move(out));
}

// Serves two commands. With existing set, a stored session key is named by handle and wrapped;
// otherwise a new one is generated, wrapped and stored.
Answer eccExportSessionKey(CardState& state, const Apdu& apdu, bool existing) {
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    // The two layouts differ: the handle stands before the public key, the algorithm id after it.
    // The conditional reads keep the reader in step with either.
    const uint16_t keyHandle = existing ? in.u16() : 0;
    std::optional<Bytes> publicKey = readPublicKey(in);
    const uint32_t algId = existing ? 0 : in.u32();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkUserContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    if (!publicKey) return Answer::status(kSwWrongData);
    if (existing) {
        auto key = state.sessionKeys.find(keyHandle);
        // A handle counts only together with the application and container it was made for; one
        // from another container gets the same answer as one that does not exist.
        if (key == state.sessionKeys.end() || key->second.appId != appId || key->second.containerId != containerId) {
            return Answer::status(kSwNotFound);
        }
        std::optional<Bytes> cipher = sm2::encrypt(*publicKey, key->second.key);
        return cipher ? cipherReply(*cipher) : Answer::status(kSwWrongData);
    }
    const std::optional<size_t> keyBytes = sessionKeyBytes(algId);
    if (!keyBytes) return Answer::status(kSwNotSupported);
    Secret key{Bytes(*keyBytes)};
    if (RAND_bytes(key->data(), static_cast<int>(key->size())) != 1) return Answer::status(kSwWrongData);
    // Wrapping comes before storing, so if it fails no session key is left behind in the table.
    std::optional<Bytes> cipher = sm2::encrypt(*publicKey, *key);
    if (!cipher) return Answer::status(kSwWrongData);
    // The table gets its own copy, which outlives this command; the local one is wiped on return.
    std::optional<uint16_t> handle = addSessionKey(state, SkfSessionKey{appId, containerId, algId, *key});
    if (!handle) return Answer::status(kSwStorageFull);
    Answer answer = cipherReply(*cipher);
    // The two handle bytes follow the cipher. The form for an existing key leaves them out, as the
    // caller already has the handle.
    answer.data.push_back(static_cast<uint8_t>(*handle >> 8));
    answer.data.push_back(static_cast<uint8_t>(*handle));
    return answer;
}

Answer extEccEncrypt(const Apdu& apdu) {
    Reader in(apdu.data);
    std::optional<Bytes> publicKey = readPublicKey(in);
    Secret plain(in.counted());
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (!publicKey) return Answer::status(kSwWrongData);
    // An empty plaintext is reported as a wrong length, after the key has been judged.
    if (plain->empty()) return Answer::status(kSwWrongLength);
    std::optional<Bytes> cipher = sm2::encrypt(*publicKey, *plain);
    return cipher ? cipherReply(*cipher) : Answer::status(kSwWrongData);
}

// A private key field: the bit length, then bits/8 bytes of scalar.
std::optional<Bytes> readPrivateKey(Reader& in) {
    const uint32_t bits = in.u32();
    // A scalar is a single number, so bits/8 applies: 32 bytes for 256 bits, half of what a public
    // key takes.
    Bytes key = in.bytes(bits / 8);
    if (bits != sm2::kBits) return std::nullopt;
    return key;
}

Answer extEccDecrypt(const Apdu& apdu) {
    Reader in(apdu.data);
    Secret privateKey = readPrivateKey(in);
    std::optional<Bytes> cipher = readWireCipher(in);
    // Must precede the key check, because a truncated field can also leave the key empty, and that
    // is to be answered as a length error.
    if (!in.done() || !cipher) return Answer::status(kSwWrongLength);
    if (!privateKey) return Answer::status(kSwWrongData);
    Secret plain = sm2::decrypt(*privateKey, *cipher);
    if (!plain) return Answer::status(kSwWrongData);
    Bytes out;
    // This counts bytes, unlike the bit lengths in front of keys: 16 bytes of plaintext start with
    // 00 00 00 10.
    putU32(out, static_cast<uint32_t>(plain->size()));
    out.insert(out.end(), plain->begin(), plain->end());
    return Answer::ok(std::move(out));
}

Answer extEccSign(const Apdu& apdu) {
    Reader in(apdu.data);
    Secret privateKey = readPrivateKey(in);
    const Bytes digest = in.counted();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (!privateKey) return Answer::status(kSwWrongData);
    if (digest.size() != sm2::kHashBytes) return Answer::status(kSwWrongLength);
    std::optional<Bytes> signature = sm2::signDigest(*privateKey, digest);
    // The signature goes out alone, while eccSignData puts the bit length before it.
    return signature ? Answer::ok(*signature) : Answer::status(kSwWrongData);
}

Answer exportPublicKey(const CardState& state, const Apdu& apdu) {
    if (apdu.p1 != kSelectorSign && apdu.p1 != kSelectorExchange) return Answer::status(kSwWrongP1P2);
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    if (!in.done()) return Answer::status(kSwWrongLength);
    // A public key is given out without the user PIN; the application has to be open and hold the
    // container.
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    // P1 was limited to two values above, so anything but the signing selector means the exchange
    // pair.
    const SkfEccKeyPair* key = keyOf(state, appId, containerId, apdu.p1 == kSelectorSign);
    if (key == nullptr) return Answer::status(kSwNotFound);
    Bytes out;
    putU32(out, sm2::kBits);
    out.insert(out.end(), key->publicKey.begin(), key->publicKey.end());
    return Answer::ok(std::move(out));
}

// A session key wrapped under the container's ECC exchange key: after the
// count of the bytes that follow, the bit length and the cipher's wire form.
// A container with an RSA exchange pair never gets here: the RSA area
// answers for it first.
Answer importSessionKey(CardState& state, const Apdu& apdu) {
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    const uint32_t algId = in.u32();
    // The wrapped key is a field within the field. The outer reader checks only its length, and a
    // second reader then takes it apart.
    const Bytes wrapped = in.counted();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    const SkfEccKeyPair* exchange = keyOf(state, appId, containerId, false);
    if (exchange == nullptr) return Answer::status(kSwNotFound);
    const std::optional<size_t> keyBytes = sessionKeyBytes(algId);
    if (!keyBytes) return Answer::status(kSwNotSupported);
    // Any cipher that does not unwrap to a key of the algorithm is wrong data.
    Reader field(wrapped);
    const uint32_t bits = field.u32();
    const std::optional<Bytes> cipher = readWireCipher(field);
    // Faults inside the wrapped field are wrong data (6A80), whereas faults in the outer layout
    // were answered with 6700.
    if (!field.done() || !cipher || bits != sm2::kBits) return Answer::status(kSwWrongData);
    Secret key = sm2::decrypt(exchange->privateKey, *cipher);
    // The unwrapped key must have the algorithm's length, 16 bytes for the accepted ones. Keys of
    // another size never enter the table.
    if (!key || key->size() != *keyBytes) return Answer::status(kSwWrongData);
    const std::optional<uint16_t> handle = addSessionKey(state, SkfSessionKey{appId, containerId, algId, *key});
    if (!handle) return Answer::status(kSwStorageFull);
    return Answer::ok({static_cast<uint8_t>(*handle >> 8), static_cast<uint8_t>(*handle)});
}

// The temporary public key and a 4-byte handle field after the bit length.
Answer agreementReply(const Bytes& tempPublic, uint32_t handleField) {
    Bytes out;
    putU32(out, sm2::kBits);
    out.insert(out.end(), tempPublic.begin(), tempPublic.end());
    // Always four bytes. The responder's 16-bit session key handle is widened, so handle 1 goes
    // out as 00 00 00 01.
    putU32(out, handleField);
    return Answer::ok(std::move(out));
}

// The agreement runs on the container's exchange key pair.
Answer generateAgreementData(CardState& state, const Apdu& apdu) {
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    const uint32_t algId = in.u32();
    const Bytes id = in.counted();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkUserContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    if (keyOf(state, appId, containerId, false) == nullptr) return Answer::status(kSwNotFound);
    // Checked at the start because agreeSessionKey later dereferences the key length for the
    // stored algorithm without testing it.
    if (!sessionKeyBytes(algId)) return Answer::status(kSwNotSupported);
    std::optional<sm2::KeyPair> temp = sm2::Curve::sm2().generate();
    // Agreement handles are numbered in their own table, so one may equal a session key handle
    // without meaning the same thing.
    std::optional<uint32_t> handle = freeHandle(state.agreements, UINT32_MAX);
    if (!temp) return Answer::status(kSwWrongData);
    if (!handle) return Answer::status(kSwStorageFull);
    const Bytes tempPublic = temp->publicKey;
    // Keeps what generateKey will need once the peer has replied: the algorithm, the initiator's
    // id and the temporary pair, private part included.
    state.agreements.emplace(*handle, SkfAgreement{appId, containerId, algId, id,
                                                   SkfEccKeyPair{std::move(temp->privateKey), temp->publicKey}});
    return agreementReply(tempPublic, *handle);
}

// Both roles end here: the agreed key becomes a session key of the container.
std::optional<uint16_t> agreeSessionKey(CardState& state, uint16_t appId, uint16_t containerId, uint32_t algId,
                                        const SkfEccKeyPair& own, const SkfEccKeyPair& ownTemp, const Bytes& peerPublic,
                                        const Bytes& peerTemp, const Bytes& zInitiator, const Bytes& zResponder) {
    // The caller must have checked the algorithm, as the key length is dereferenced here. The two
    // Z values go in by role, initiator first, whichever side this card plays; both sides need the
    // same order to reach the same key.
    Secret key = sm2::agreeKey(sm2::Curve::sm2(), pairOf(own), pairOf(ownTemp), peerPublic, peerTemp, zInitiator,
                               zResponder, *sessionKeyBytes(algId));
    if (!key) return std::nullopt;
    // No handle can mean a failed agreement or a full table; the callers answer both with 6A80.
    return addSessionKey(state, SkfSessionKey{appId, containerId, algId, *key});
}

Answer generateAgreementDataAndKey(CardState& state, const Apdu& apdu) {
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    const uint32_t algId = in.u32();
    std::optional<Bytes> initiatorPublic = readPublicKey(in);
    std::optional<Bytes> initiatorTemp = readPublicKey(in);
    // The responder's own id comes first, then the initiator's.
    const Bytes id = in.counted();
    const Bytes initiatorId = in.counted();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkUserContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    const SkfEccKeyPair* own = keyOf(state, appId, containerId, false);
    if (own == nullptr) return Answer::status(kSwNotFound);
    if (!sessionKeyBytes(algId)) return Answer::status(kSwNotSupported);
    if (!initiatorPublic || !initiatorTemp) return Answer::status(kSwWrongData);
    const sm2::Curve curve = sm2::Curve::sm2();
    std::optional<sm2::KeyPair> temp = curve.generate();
    // Each Z binds an id to that party's permanent public key. The temporary keys enter only in
    // the agreement itself.
    std::optional<Bytes> zInitiator = curve.z(initiatorId, *initiatorPublic);
    std::optional<Bytes> zResponder = curve.z(id, own->publicKey);
    if (!temp || !zInitiator || !zResponder) return Answer::status(kSwWrongData);
    Secret tempPrivate(std::move(temp->privateKey));
    // The responder already has everything from the initiator, so it finishes in one command and
    // stores no agreement.
    std::optional<uint16_t> handle =
        agreeSessionKey(state, appId, containerId, algId, *own, SkfEccKeyPair{*tempPrivate, temp->publicKey},
                        *initiatorPublic, *initiatorTemp, *zInitiator, *zResponder);
    if (!handle) return Answer::status(kSwWrongData);
    return agreementReply(temp->publicKey, *handle);
}

Answer generateKey(CardState& state, const Apdu& apdu) {
    Reader in(apdu.data);
    const uint16_t appId = in.u16(), containerId = in.u16();
    const uint32_t agreementHandle = in.u32();
    std::optional<Bytes> responderPublic = readPublicKey(in);
    std::optional<Bytes> responderTemp = readPublicKey(in);
    const Bytes responderId = in.counted();
    if (!in.done()) return Answer::status(kSwWrongLength);
    if (const uint16_t sw = checkUserContainer(state, appId, containerId); sw != kSwOk) return Answer::status(sw);
    auto agreement = state.agreements.find(agreementHandle);
    const SkfEccKeyPair* own = keyOf(state, appId, containerId, false);
    // The agreement must belong to this very container, and the container must still have its
    // exchange pair.
    if (agreement == state.agreements.end() || agreement->second.appId != appId ||
        agreement->second.containerId != containerId || own == nullptr) {
        return Answer::status(kSwNotFound);
    }
    if (!responderPublic || !responderTemp) return Answer::status(kSwWrongData);
    const sm2::Curve curve = sm2::Curve::sm2();
    // On this side the roles are reversed: the card is the initiator and uses the id stored when
    // the agreement began.
    std::optional<Bytes> zInitiator = curve.z(agreement->second.id, own->publicKey);
    std::optional<Bytes> zResponder = curve.z(responderId, *responderPublic);
    if (!zInitiator || !zResponder) return Answer::status(kSwWrongData);
    std::optional<uint16_t> handle =
        agreeSessionKey(state, appId, containerId, agreement->second.algId, *own, agreement->second.tempKey,
                        *responderPublic, *responderTemp, *zInitiator, *zResponder);
    // Up to here the agreement is still in the table, so after a refusal the host can send the
    // command again with the same handle.
    if (!handle) return Answer::status(kSwWrongData);
    // The agreement is spent once its key is made.
    OPENSSL_cleanse(agreement->second.tempKey.privateKey.data(), agreement->second.tempKey.privateKey.size());
    // Erasing frees the private key's memory without clearing it, so the wipe has to come first.
    // The iterator is invalid from here on.
    state.agreements.erase(agreement);
    Bytes out;
    putU32(out, *handle);
    return Answer::ok(std::move(out));
}

}  // namespace

std::optional<Answer> SkfEccApplet::handle(SkfCard&, CardState& state, const Apdu& apdu) {
    // The class byte is not looked at, so 0x80 and 0x84 lead to the same handlers.
    switch (apdu.ins) {
        case kInsGenEccKeyPair:
            return genEccKeyPair(state, apdu);
        case kInsImportEccKeyPair:
            return importEccKeyPair(state, apdu);
        case kInsEccSignData:
            return eccSignData(state, apdu);
        case kInsEccVerify:
            return eccVerify(apdu);
        case kInsEccExportSessionKey:
            return eccExportSessionKey(state, apdu, false);
        case kInsEccExportSessionKeyEx:
            return eccExportSessionKey(state, apdu, true);
        case kInsExtEccEncrypt:
            return extEccEncrypt(apdu);
        case kInsExtEccDecrypt:
            return extEccDecrypt(apdu);
        case kInsExtEccSign:
            return extEccSign(apdu);
        case kInsGenerateAgreementData:
            return generateAgreementData(state, apdu);
        case kInsGenerateAgreementDataAndKey:
            return generateAgreementDataAndKey(state, apdu);
        case kInsGenerateKey:
            return generateKey(state, apdu);
        case kInsExportPublicKey:
            return exportPublicKey(state, apdu);
        case kInsImportSessionKey:
            // Reached only when the applets ahead of this one in the card's list gave no answer.
            return importSessionKey(state, apdu);
        default:
            return std::nullopt;
    }
}

}  // namespace skfsim
