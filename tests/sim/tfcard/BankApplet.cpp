/*
 * Answers the card's key, cipher and certificate commands with real OpenSSL operations on state
 * kept in memory. answer picks the handler by INS, and each reply ends in a two-byte status word.
 * Keys build on one another: pair 1 unwraps the main key, the main key unwraps work keys, and work
 * keys serve the cipher commands. Ciphering and certificate reads and writes take a header with P1
 * 00, then pieces with P1 01 and a last one with P1 02, all sharing the single m_transfer slot.
 */
#include "tfcard/BankApplet.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "tfcard/StatusWords.h"

namespace simtfcard {

namespace {

using namespace sw;

constexpr uint8_t kAlgTdes = 1;
constexpr uint8_t kAlgSm4 = 2;
constexpr size_t kKeyBytes = 16;

Bytes withOk(Bytes data) {
    data.insert(data.end(), kOk.begin(), kOk.end());
    return data;
}

// Big-endian: 00 01 00 02 gives 65538. The casts come before the shifts because a byte promoted to
// int could overflow when moved up 24 bits.
uint32_t big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Any value other than kAlgTdes means SM4 here and in blockOf, so the import methods check alg
// before they store it.
const EVP_CIPHER* ecbOf(uint8_t alg) { return alg == kAlgTdes ? EVP_des_ede_ecb() : EVP_sm4_ecb(); }

size_t blockOf(uint8_t alg) { return alg == kAlgTdes ? 8 : 16; }

// ECB without padding; nothing when OpenSSL refuses.
std::optional<Bytes> ecb(uint8_t alg, const Bytes& key, const Bytes& in, bool encrypt) {
    // With padding off only whole blocks can be processed: 24 bytes pass for 3DES (blocks of 8)
    // but not for SM4 (blocks of 16). The key's length is not checked here; both kinds of stored
    // key are 16 bytes.
    if (in.size() % blockOf(alg) != 0) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0;
    int tail = 0;
    const bool ok = ctx != nullptr &&
                    EVP_CipherInit_ex(ctx, ecbOf(alg), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

const Bytes BankApplet::kWhoAmI = {'S', 'I', 'M', '-', 'B', 'A', 'N', 'K', '-', 2, 0, 2, 6, 'T', 'F', '1'};
const Bytes BankApplet::kFlashId = {0xEF, 0x40, 0x18, 0x00, 0x12, 0x34, 0x56, 0x78};

BankApplet::BankApplet() = default;
BankApplet::~BankApplet() = default;

// TfCard asks this before it looks at its own commands, so the ranges must stay clear of 0x20 and
// of 0x8A, 0x8C and 0x8E, which it answers itself. 0x44 passes here but has no case in answer and
// gets kWrongIns.
bool BankApplet::handles(uint8_t ins) {
    return (ins >= 0x42 && ins <= 0x56 && ins % 2 == 0) || (ins >= 0x82 && ins <= 0x88 && ins % 2 == 0) ||
           ins == 0x92;
}

std::optional<Bytes> BankApplet::mainKey() const { return m_mainKey; }

std::optional<Bytes> BankApplet::workKey(const Bytes& keyId) const {
    const auto it = m_workKeys.find(keyId);
    if (it == m_workKeys.end()) return std::nullopt;
    return it->second.key;
}

std::optional<Bytes> BankApplet::cert(uint32_t id) const {
    const auto it = m_certs.find(id);
    if (it == m_certs.end()) return std::nullopt;
    return it->second;
}

bool BankApplet::hasPair(uint8_t keyNo) const { return keyNo >= 1 && keyNo <= 3 && m_pairs[keyNo - 1] != nullptr; }

// Cannot wrap below zero, because writeCert admits a certificate only when the total stays within
// kCertSpace.
uint32_t BankApplet::freeSpace() const {
    uint32_t used = 0;
    for (const auto& [id, bytes] : m_certs) used += static_cast<uint32_t>(bytes.size());
    return kCertSpace - used;
}

Bytes BankApplet::answer(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    switch (ins) {
    case 0x42:
        if (!hasPair(p1)) return kNotFound;
        // Pair 2 is named KEYPAIR-00002. hasPair has already limited p1 to 1 to 3, so one digit is
        // enough.
        return withOk({'K', 'E', 'Y', 'P', 'A', 'I', 'R', '-', '0', '0', '0', '0', static_cast<uint8_t>('0' + p1)});
    case 0x46: {
        if (p1 < 1 || p1 > 3) return kWrongP1P2;
        // An empty slot is a valid result here, 00 00 with kOk, while a number outside 1 to 3 is
        // an error. For a filled slot the second byte tells RSA (01) from SM2 (02).
        if (!hasPair(p1)) return withOk({0x00, 0x00});
        const bool rsa = EVP_PKEY_is_a(m_pairs[p1 - 1].get(), "RSA") == 1;
        return withOk({0x01, static_cast<uint8_t>(rsa ? 0x01 : 0x02)});
    }
    case 0x48:
        return genKeyPair(p1, p2, data);
    case 0x4A:
        return exportPubKey(p1);
    case 0x4C:
        return importMainKey(p2, data);
    case 0x4E:
        return importWorkKey(p2, data);
    case 0x50:
    case 0x52:
        return cipher(ins, p1, data);
    case 0x54:
        // P1 00 drops the main key and the work keys but leaves the pairs; 1 to 3 drops that pair
        // only. Dropping what is not there also answers kOk.
        if (p1 == 0) {
            m_mainKey.reset();
            m_workKeys.clear();
            return kOk;
        }
        if (p1 > 3) return kWrongP1P2;
        m_pairs[p1 - 1].reset();
        return kOk;
    case 0x56:
        return withOk(kWhoAmI);
    case 0x82:
        return writeCert(p1, p2, data);
    case 0x84:
        return readCert(p1, data);
    case 0x86:
        if (p1 == 0x00) {
            m_certs.clear();
            return kOk;
        }
        if (data.size() != 4) return kWrongLength;
        // erase gives the number of entries removed, 0 or 1, as ids are unique in the map.
        return m_certs.erase(big32(data.data())) == 1 ? kOk : kNotFound;
    case 0x88: {
        const uint32_t space = freeSpace();
        // Three bytes, high byte first, since the full space does not fit in two: an empty store
        // answers 02 00 00.
        return withOk({static_cast<uint8_t>(space >> 16), static_cast<uint8_t>(space >> 8),
                       static_cast<uint8_t>(space)});
    }
    case 0x92:
        return withOk(kFlashId);
    default:
        return kWrongIns;
    }
}

Bytes BankApplet::genKeyPair(uint8_t p1, uint8_t p2, const Bytes& data) {
    // The data is the number of the slot to fill; P1 picks the algorithm and, for RSA, P2 the
    // size.
    if (data.size() != 1 || data[0] < 1 || data[0] > 3) return kWrongData;
    EVP_PKEY* key = nullptr;
    if (p1 == 0x01 && p2 <= 0x02) {
        const unsigned bits[] = {1024, 1152, 2048};
        // The key size goes through a variadic call that reads a size_t, so the cast is needed: an
        // unsigned may be narrower.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits[p2]));
    } else if (p1 == 0x02 && p2 == 0x00) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    } else {
        return kWrongP1P2;
    }
    if (key == nullptr) return kFailed;
    // The old pair is freed only now, so a failed generation leaves it in place.
    m_pairs[data[0] - 1].reset(key);
    return kOk;
}

Bytes BankApplet::exportPubKey(uint8_t keyNo) {
    if (!hasPair(keyNo)) return kNotFound;
    EVP_PKEY* key = m_pairs[keyNo - 1].get();
    if (EVP_PKEY_is_a(key, "RSA") == 1) {
        BIGNUM* n = nullptr;
        if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return kFailed;
        // The tag and the modulus: 1152 bits give 1 + 144 = 145 bytes. BN_bn2binpad fills with
        // leading zeros, so the length depends on the key size alone.
        Bytes out(1 + static_cast<size_t>(EVP_PKEY_get_bits(key) / 8));
        out[0] = 0x01;
        BN_bn2binpad(n, out.data() + 1, static_cast<int>(out.size() - 1));
        BN_free(n);
        return withOk(out);
    }
    // One format byte, then X and Y of 32 bytes each. A compressed point would be 33 bytes and is
    // refused by the length check.
    Bytes point(65);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1 ||
        length != 65)
        return kFailed;
    point[0] = 0x02;  // the tag in place of the uncompressed-point byte
    return withOk(point);
}

Bytes BankApplet::importMainKey(uint8_t alg, const Bytes& data) {
    if (alg != kAlgTdes && alg != kAlgSm4) return kWrongP1P2;
    // Layout: 13 bytes of key id, the key length (16), then the wrapped key, which must not be
    // empty. The id is not kept, as there is only one main key.
    if (data.size() <= kKeyIdBytes + 1 || data[kKeyIdBytes] != kKeyBytes) return kWrongData;
    if (!hasPair(1)) return kNotAllowed;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_pairs[0].get(), nullptr);
    const Bytes wrapped(data.begin() + kKeyIdBytes + 1, data.end());
    Bytes key(512);
    size_t length = key.size();
    const bool rsa = EVP_PKEY_is_a(m_pairs[0].get(), "RSA") == 1;
    const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                    (!rsa || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) &&
                    EVP_PKEY_decrypt(ctx, key.data(), &length, wrapped.data(), wrapped.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    // The unwrapped length must match too. Until this point nothing is stored, so a failed import
    // keeps the earlier main key.
    if (!ok || length != kKeyBytes) return kWrongData;
    key.resize(length);
    m_mainKey = key;
    m_mainAlg = alg;
    return kOk;
}

Bytes BankApplet::importWorkKey(uint8_t alg, const Bytes& data) {
    if (alg != kAlgTdes && alg != kAlgSm4) return kWrongP1P2;
    if (data.size() != kKeyIdBytes + kKeyBytes + 2) return kWrongLength;
    if (!m_mainKey) return kNotAllowed;
    const Bytes wrapped(data.begin() + kKeyIdBytes, data.begin() + kKeyIdBytes + kKeyBytes);
    // Unwrapping uses the main key's own algorithm; the alg argument only says how the new work
    // key will be used later. So an SM4 main key can carry a 3DES work key.
    const auto key = ecb(m_mainAlg, *m_mainKey, wrapped, false);
    if (!key) return kWrongData;
    const Bytes keyId(data.begin(), data.begin() + kKeyIdBytes);
    // An id already present is overwritten. The two bytes after the wrapped key are kept as they
    // came.
    m_workKeys[keyId] = WorkKey{*key, alg, data[kKeyIdBytes + kKeyBytes], data[kKeyIdBytes + kKeyBytes + 1]};
    return kOk;
}

Bytes BankApplet::cipher(uint8_t ins, uint8_t p1, const Bytes& data) {
    if (p1 == 0x00) {
        if (data.size() != kKeyIdBytes + 2) return kWrongLength;
        const Bytes keyId(data.begin(), data.begin() + kKeyIdBytes);
        if (m_workKeys.count(keyId) == 0) return kNotFound;
        const uint32_t length = static_cast<uint32_t>(data[kKeyIdBytes] << 8 | data[kKeyIdBytes + 1]);
        // A header replaces whatever transfer was open, of any kind. The ins stored here stops
        // pieces of another command from carrying this one on.
        m_transfer = Transfer{ins, length, 0, keyId, {}};
        return kOk;
    }
    if (p1 != 0x01 && p1 != 0x02) return kWrongP1P2;
    if (!m_transfer || m_transfer->ins != ins) return kNotAllowed;
    const WorkKey& key = m_workKeys.at(m_transfer->keyId);
    m_transfer->collected.insert(m_transfer->collected.end(), data.begin(), data.end());
    const bool last = p1 == 0x02;
    // The announced total is compared only at the last piece: a header of 32 fits two pieces of
    // 16. A mismatch closes the transfer, so the host must start again with a header.
    if (last && m_transfer->collected.size() != m_transfer->length) {
        m_transfer.reset();
        return kWrongLength;
    }
    // key refers to the entry in m_workKeys, not to the transfer, so it outlives this reset.
    if (last) m_transfer.reset();
    // Each piece is processed by itself and answered at once. ECB carries nothing from block to
    // block, so the joined outputs equal one pass over the whole.
    const auto out = ecb(key.alg, key.key, data, ins == 0x50);
    if (!out) return kWrongLength;
    return withOk(*out);
}

Bytes BankApplet::writeCert(uint8_t p1, uint8_t p2, const Bytes& data) {
    if (p1 == 0x00) {
        if (data.size() != 6) return kWrongLength;
        const uint32_t length = static_cast<uint32_t>(data[0] << 8 | data[1]);
        const uint32_t id = big32(data.data() + 2);
        if (p2 != static_cast<uint8_t>(id)) return kWrongP1P2;
        // A certificate under the same id will be replaced, so its bytes count as free: with 72
        // bytes free and 500 held, up to 572 fit.
        const uint32_t held = m_certs.count(id) != 0 ? static_cast<uint32_t>(m_certs[id].size()) : 0;
        if (length > freeSpace() + held) return kNoSpace;
        m_transfer = Transfer{0x82, length, id, {}, {}};
        return kOk;
    }
    if (p1 != 0x01 && p1 != 0x02) return kWrongP1P2;
    if (!m_transfer || m_transfer->ins != 0x82) return kNotAllowed;
    m_transfer->collected.insert(m_transfer->collected.end(), data.begin(), data.end());
    // A middle piece must leave something to come: of 300 bytes, 200 may arrive with P1 01, but
    // the piece that completes them needs P1 02.
    if (p1 == 0x01) return m_transfer->collected.size() < m_transfer->length ? kOk : kWrongLength;
    const Transfer done = *m_transfer;
    m_transfer.reset();
    if (done.collected.size() != done.length) return kWrongLength;
    // Stored only once complete, so a certificate being replaced stays readable until its
    // successor has fully arrived.
    m_certs[done.certId] = done.collected;
    return kOk;
}

Bytes BankApplet::readCert(uint8_t p1, const Bytes& data) {
    if (p1 == 0x00) {
        if (data.size() != 4) return kWrongLength;
        const uint32_t id = big32(data.data());
        const auto it = m_certs.find(id);
        if (it == m_certs.end()) return kNotFound;
        m_transfer = Transfer{0x84, static_cast<uint32_t>(it->second.size()), id, {}, {}};
        const auto total = static_cast<uint32_t>(it->second.size());
        return withOk({static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)});
    }
    if (p1 != 0x01 && p1 != 0x02) return kWrongP1P2;
    if (!m_transfer || m_transfer->ins != 0x84 || data.size() != 2) return kNotAllowed;
    const Bytes& cert = m_certs[m_transfer->certId];
    // The certificate's bytes after those already read.
    const size_t from = m_transfer->collected.size();
    const size_t want = static_cast<size_t>(data[0] << 8 | data[1]);
    // collected serves as the read position. For a 300-byte certificate with 200 already read,
    // asking for 200 gives the last 100, and asking again gives no bytes with kOk.
    const size_t take = std::min(want, cert.size() - std::min(from, cert.size()));
    const Bytes piece(cert.begin() + static_cast<long>(from), cert.begin() + static_cast<long>(from + take));
    m_transfer->collected.insert(m_transfer->collected.end(), piece.begin(), piece.end());
    if (p1 == 0x02) m_transfer.reset();
    return withOk(piece);
}

}  // namespace simtfcard
