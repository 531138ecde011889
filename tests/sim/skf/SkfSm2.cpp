/*
 * Computes SM2 over raw byte strings. Signing, verifying, encrypting and decrypting go through
 * OpenSSL's EVP layer: contextOf wraps the raw keys, and DER is converted on the way in and out,
 * since EVP speaks DER and the callers fixed-width fields. agreeKey works directly on points and
 * big numbers instead, on whichever Curve it is given, and finishes with kdf. Curve owns its
 * EC_GROUP; the remaining functions hold no state between calls, and a failing OpenSSL call
 * surfaces as nullopt, false or an empty result.
 */
#include "sim/skf/SkfSm2.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace skfsim::sm2 {

namespace {

// One deleter for the OpenSSL types used here, picked by overload. Numbers and points are wiped as
// they are freed, because they can hold private scalars or shared secrets; freeing the sequence
// also frees its elements.
struct Free {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(ASN1_SEQUENCE_ANY* p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

using Bn = Owned<BIGNUM>;
using Point = Owned<EC_POINT>;

// Reads big-endian bytes; null when OpenSSL cannot allocate, which callers test before use.
Bn bnOf(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }
Bn bnOf(const uint8_t* p, size_t n) { return Bn(BN_bin2bn(p, static_cast<int>(n), nullptr)); }

// Writes v big-endian and left-padded with zeros to width, so the value 1 at width 32 becomes 31
// zero bytes and 01. A value too wide gives false after out has already grown, so the caller must
// then discard out.
bool append(Bytes& out, const BIGNUM* v, size_t width) {
    const size_t at = out.size();
    out.resize(at + width);
    return BN_bn2binpad(v, out.data() + at, static_cast<int>(width)) == static_cast<int>(width);
}

// Rounds the field's bit size up to bytes: 256 bits give (256 + 7) / 8 = 32.
size_t coordBytes(const EC_GROUP* group) { return (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8; }

// X || Y to a point on the curve; none for bytes that are not one.
Point pointOf(const EC_GROUP* group, const Bytes& xy, BN_CTX* ctx) {
    const size_t c = coordBytes(group);
    if (xy.size() != 2 * c) return nullptr;
    Point p(EC_POINT_new(group));
    Bn x = bnOf(xy.data(), c), y = bnOf(xy.data() + c, c);
    // Bytes from a peer enter the agreement here, and a point off the curve must not reach the
    // multiplication with the private value.
    if (!p || !x || !y || EC_POINT_set_affine_coordinates(group, p.get(), x.get(), y.get(), ctx) != 1 ||
        EC_POINT_is_on_curve(group, p.get(), ctx) != 1) {
        return nullptr;
    }
    return p;
}

std::optional<Bytes> bytesOf(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx) {
    Bn x(BN_new()), y(BN_new());
    // The point at infinity has no affine coordinates, so it cannot be written as X || Y.
    if (!x || !y || EC_POINT_is_at_infinity(group, p) ||
        EC_POINT_get_affine_coordinates(group, p, x.get(), y.get(), ctx) != 1) {
        return std::nullopt;
    }
    Bytes out;
    const size_t c = coordBytes(group);
    if (!append(out, x.get(), c) || !append(out, y.get(), c)) return std::nullopt;
    return out;
}

// x̄ = 2^w + (x mod 2^w), w = ⌈⌈log2 n⌉ / 2⌉ − 1.
Bn xBar(const EC_GROUP* group, const Bytes& point) {
    // For a 256-bit order w = 257 / 2 − 1 = 127: the low 127 bits of X stay and bit 127 is set,
    // which gives a 128-bit number.
    const int w = (BN_num_bits(EC_GROUP_get0_order(group)) + 1) / 2 - 1;
    Bn x = bnOf(point.data(), point.size() / 2);
    if (!x || BN_mask_bits(x.get(), w) != 1 || BN_set_bit(x.get(), w) != 1) return nullptr;
    return x;
}

// KDF of GB/T 32918: SM3(Z || counter) blocks, the counter from 1.
Bytes kdf(const Bytes& z, size_t keyBytes) {
    Bytes out;
    // Each round adds 32 bytes. For a 48-byte key, counters 1 and 2 give 64 bytes and the final
    // resize cuts them to 48.
    for (uint32_t counter = 1; out.size() < keyBytes; ++counter) {
        Bytes block = z;
        // The counter goes in as four bytes, high byte first; both sides must agree on this or
        // their keys differ.
        for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<uint8_t>(counter >> shift));
        const Bytes h = sm3(block);
        // The block holds a copy of the shared point, so it is wiped before its memory is
        // released.
        OPENSSL_cleanse(block.data(), block.size());
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(keyBytes);
    return out;
}

// An SM2 key of OpenSSL from the raw public key and, when given, the scalar.
Owned<EVP_PKEY> pkeyOf(const Bytes* privateKey, const Bytes& publicKey) {
    Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    // 04 marks an uncompressed point, the form OpenSSL expects in front of X || Y.
    Bytes octets{0x04};
    octets.insert(octets.end(), publicKey.begin(), publicKey.end());
    // The public key is needed even when the scalar is given; signDigest and decrypt derive it
    // with publicOf first.
    Bn d = privateKey != nullptr ? bnOf(*privateKey) : nullptr;
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size()) != 1 ||
        (privateKey != nullptr &&
         (!d || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1))) {
        return nullptr;
    }
    // The builder refers to octets and d rather than copying them, so both must stay alive until
    // this call has built the array.
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, privateKey != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return nullptr;
    }
    return Owned<EVP_PKEY>(key);
}

Owned<EVP_PKEY_CTX> contextOf(const Bytes* privateKey, const Bytes& publicKey) {
    Owned<EVP_PKEY> key = pkeyOf(privateKey, publicKey);
    if (!key) return nullptr;
    // The context takes its own reference to the key, so key may go out of scope here.
    return Owned<EVP_PKEY_CTX>(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
}

}  // namespace

// Holds a null group if OpenSSL does not offer the curve; valid() tells.
Curve Curve::sm2() { return Curve(EC_GROUP_new_by_curve_name(NID_sm2)); }

Curve Curve::prime(const Bytes& p, const Bytes& a, const Bytes& b, const Bytes& gx, const Bytes& gy, const Bytes& n) {
    Owned<BN_CTX> ctx(BN_CTX_new());
    Bn bp = bnOf(p), ba = bnOf(a), bb = bnOf(b), bx = bnOf(gx), by = bnOf(gy), bn = bnOf(n), one(BN_new());
    if (!ctx || !bp || !ba || !bb || !bx || !by || !bn || !one || BN_one(one.get()) != 1) return Curve(nullptr);
    // A plain pointer until a Curve takes it over, so the failure path below has to free it by
    // hand.
    EC_GROUP* group = EC_GROUP_new_curve_GFp(bp.get(), ba.get(), bb.get(), ctx.get());
    if (group == nullptr) return Curve(nullptr);
    Point g(EC_POINT_new(group));
    if (!g || EC_POINT_set_affine_coordinates(group, g.get(), bx.get(), by.get(), ctx.get()) != 1 ||
        EC_GROUP_set_generator(group, g.get(), bn.get(), one.get()) != 1) {
        EC_GROUP_free(group);
        return Curve(nullptr);
    }
    return Curve(group);
}

Curve::~Curve() { EC_GROUP_free(m_group); }

// The source is left with a null group, so its destructor frees nothing and the group has one
// owner.
Curve::Curve(Curve&& other) noexcept : m_group(other.m_group) { other.m_group = nullptr; }

std::optional<Bytes> Curve::publicOf(const Bytes& privateKey) const {
    Owned<BN_CTX> ctx(BN_CTX_new());
    Bn d = bnOf(privateKey);
    // Judges the value and not the length: zero and anything from n upwards are refused before the
    // multiplication.
    if (!ctx || !d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(m_group)) >= 0) return std::nullopt;
    Point p(EC_POINT_new(m_group));
    // The scalar in this position multiplies the curve's generator.
    if (!p || EC_POINT_mul(m_group, p.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) return std::nullopt;
    return bytesOf(m_group, p.get(), ctx.get());
}

bool Curve::onCurve(const Bytes& publicKey) const {
    Owned<BN_CTX> ctx(BN_CTX_new());
    return ctx && pointOf(m_group, publicKey, ctx.get()) != nullptr;
}

std::optional<KeyPair> Curve::generate() const {
    // d in [1, n − 2], as SM2 asks of a private key.
    Bn limit(BN_dup(EC_GROUP_get0_order(m_group))), d(BN_new());
    // Two is taken off the order to form the exclusive upper bound of the draw.
    if (!limit || !d || BN_sub_word(limit.get(), 2) != 1) return std::nullopt;
    do {
        if (BN_priv_rand_range(d.get(), limit.get()) != 1) return std::nullopt;
    } while (BN_is_zero(d.get()));
    KeyPair pair;
    // Padded to full width, so a scalar with leading zero bytes still has the fixed length.
    if (!append(pair.privateKey, d.get(), coordBytes(m_group))) return std::nullopt;
    std::optional<Bytes> pub = publicOf(pair.privateKey);
    if (!pub) return std::nullopt;
    pair.publicKey = std::move(*pub);
    return pair;
}

std::optional<Bytes> Curve::z(const Bytes& id, const Bytes& publicKey) const {
    // The identifier's bit length must fit 16 bits: 8191 bytes make 65528, while 8192 would make
    // 65536 and wrap to zero.
    constexpr size_t kMaxIdBytes = 0xFFFF / 8;
    // Only the length of the public key is checked here; whether it is a point is for onCurve to
    // say.
    if (id.size() > kMaxIdBytes || publicKey.size() != 2 * coordBytes(m_group)) return std::nullopt;
    Owned<BN_CTX> ctx(BN_CTX_new());
    Bn p(BN_new()), a(BN_new()), b(BN_new());
    if (!ctx || !p || !a || !b || EC_GROUP_get_curve(m_group, p.get(), a.get(), b.get(), ctx.get()) != 1) {
        return std::nullopt;
    }
    std::optional<Bytes> g = bytesOf(m_group, EC_GROUP_get0_generator(m_group), ctx.get());
    if (!g) return std::nullopt;
    // A 16-byte identifier has 128 bits, written 00 80.
    const size_t entl = id.size() * 8;
    Bytes in{static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};
    in.insert(in.end(), id.begin(), id.end());
    const size_t c = coordBytes(m_group);
    // Fixed width matters here: a coefficient without its leading zeros would shift everything
    // after it and change the hash.
    if (!append(in, a.get(), c) || !append(in, b.get(), c)) return std::nullopt;
    in.insert(in.end(), g->begin(), g->end());
    in.insert(in.end(), publicKey.begin(), publicKey.end());
    return sm3(in);
}

// Both sides reach the same point because each combines its own private scalars with the other's
// public points. The two Z values go in by role, initiator first, and not as own and peer; a side
// that swaps them derives another key.
std::optional<Bytes> agreeKey(const Curve& curve, const KeyPair& own, const KeyPair& ownTemp, const Bytes& peerPublic,
                              const Bytes& peerTempPublic, const Bytes& zInitiator, const Bytes& zResponder,
                              size_t keyBytes) {
    const EC_GROUP* group = curve.group();
    const BIGNUM* n = EC_GROUP_get0_order(group);
    Owned<BN_CTX> ctx(BN_CTX_new());
    if (!ctx) return std::nullopt;
    Point peer = pointOf(group, peerPublic, ctx.get());
    Point peerTemp = pointOf(group, peerTempPublic, ctx.get());
    // pointOf has fixed the length of the peer's temporary key, so equal sizes make sure xBar
    // splits our own temporary key at the middle too.
    if (!peer || !peerTemp || ownTemp.publicKey.size() != peerTempPublic.size()) return std::nullopt;
    // t = (d + x̄own · r) mod n
    Bn d = bnOf(own.privateKey), r = bnOf(ownTemp.privateKey);
    // Each temporary public key supplies its own factor: ours scales r, the peer's scales the
    // peer's temporary point.
    Bn xOwn = xBar(group, ownTemp.publicKey), xPeer = xBar(group, peerTempPublic);
    Bn t(BN_new()), h(BN_new());
    // The product with the cofactor comes after the reduction and is not reduced again; with a
    // cofactor of one it changes nothing.
    if (!d || !r || !xOwn || !xPeer || !t || !h || BN_mod_mul(t.get(), xOwn.get(), r.get(), n, ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), d.get(), n, ctx.get()) != 1 ||
        EC_GROUP_get_cofactor(group, h.get(), ctx.get()) != 1 || BN_mul(t.get(), t.get(), h.get(), ctx.get()) != 1) {
        return std::nullopt;
    }
    // U = [h · t](P + [x̄peer] R)
    Point sum(EC_POINT_new(group)), u(EC_POINT_new(group));
    // A null generator scalar makes EC_POINT_mul compute just the point times its factor.
    if (!sum || !u || EC_POINT_mul(group, sum.get(), nullptr, peerTemp.get(), xPeer.get(), ctx.get()) != 1 ||
        EC_POINT_add(group, sum.get(), sum.get(), peer.get(), ctx.get()) != 1 ||
        EC_POINT_mul(group, u.get(), nullptr, sum.get(), t.get(), ctx.get()) != 1) {
        return std::nullopt;
    }
    // If U is the point at infinity, bytesOf returns nothing and no key is derived.
    std::optional<Bytes> shared = bytesOf(group, u.get(), ctx.get());
    if (!shared) return std::nullopt;
    shared->insert(shared->end(), zInitiator.begin(), zInitiator.end());
    shared->insert(shared->end(), zResponder.begin(), zResponder.end());
    Bytes key = kdf(*shared, keyBytes);
    // The buffer holds the secret point from which the key follows, so it is wiped once kdf is
    // done.
    OPENSSL_cleanse(shared->data(), shared->size());
    return key;
}

// Returns 32 bytes, or an empty array when the digest call fails.
Bytes sm3(const Bytes& data) {
    Bytes out(kHashBytes);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr) != 1) return {};
    return out;
}

// Signs the 32 bytes as they are, without hashing and without adding Z; the caller must have put Z
// into the digest already.
std::optional<Bytes> signDigest(const Bytes& privateKey, const Bytes& digest) {
    std::optional<Bytes> pub = Curve::sm2().publicOf(privateKey);
    if (!pub || digest.size() != kHashBytes) return std::nullopt;
    Owned<EVP_PKEY_CTX> ctx = contextOf(&privateKey, *pub);
    size_t len = 0;
    // Called without an output buffer, EVP_PKEY_sign only reports how much room the signature may
    // need.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1) {
        return std::nullopt;
    }
    Bytes der(len);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()) != 1) return std::nullopt;
    const uint8_t* p = der.data();
    // The second call set len to the actual size, which can be below the buffer's, so parsing goes
    // by len and not by der.size().
    Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!sig) return std::nullopt;
    Bytes out;
    // DER integers vary in length, so r and s are each brought back to 32 bytes.
    if (!append(out, ECDSA_SIG_get0_r(sig.get()), kScalarBytes) ||
        !append(out, ECDSA_SIG_get0_s(sig.get()), kScalarBytes)) {
        return std::nullopt;
    }
    return out;
}

bool verifyDigest(const Bytes& publicKey, const Bytes& digest, const Bytes& signature) {
    if (signature.size() != kSignatureBytes || digest.size() != kHashBytes) return false;
    Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
    Bn r = bnOf(signature.data(), kScalarBytes), s = bnOf(signature.data() + kScalarBytes, kScalarBytes);
    // On success the signature object owns r and s, hence the releases below; without them both
    // numbers would be freed twice. If the call fails, the smart pointers still own them.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    r.release();
    s.release();
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer, which is freed below whether or
    // not the signature verifies.
    const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLen <= 0) return false;
    Owned<EVP_PKEY_CTX> ctx = contextOf(nullptr, publicKey);
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen), digest.data(), digest.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

std::optional<Bytes> encrypt(const Bytes& publicKey, const Bytes& plain) {
    Owned<EVP_PKEY_CTX> ctx = contextOf(nullptr, publicKey);
    size_t len = 0;
    // An empty plaintext is refused before OpenSSL is asked for a size.
    if (plain.empty() || !ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1) {
        return std::nullopt;
    }
    Bytes der(len);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plain.data(), plain.size()) != 1) return std::nullopt;
    // The first call gave an upper bound; the surplus must go, because cipherFromDer refuses bytes
    // after the sequence.
    der.resize(len);
    return cipherFromDer(der);
}

std::optional<Bytes> decrypt(const Bytes& privateKey, const Bytes& cipher) {
    std::optional<Bytes> pub = Curve::sm2().publicOf(privateKey);
    // The raw form must be turned into DER first, since that is what EVP_PKEY_decrypt reads.
    std::optional<Bytes> der = cipherToDer(cipher);
    if (!pub || !der) return std::nullopt;
    Owned<EVP_PKEY_CTX> ctx = contextOf(&privateKey, *pub);
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der->data(), der->size()) != 1) {
        return std::nullopt;
    }
    Bytes plain(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, der->data(), der->size()) != 1) return std::nullopt;
    // Cuts the buffer from the estimated size to the real plaintext length.
    plain.resize(len);
    return plain;
}

std::optional<Bytes> cipherFromDer(const Bytes& der) {
    const uint8_t* p = der.data();
    Owned<ASN1_SEQUENCE_ANY> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())));
    // The parser stops at the end of the sequence, so comparing p with the end of the input
    // catches trailing bytes.
    if (!seq || p != der.data() + der.size() || sk_ASN1_TYPE_num(seq.get()) != 4) return std::nullopt;
    Bytes out;
    for (int i = 0; i < 2; ++i) {
        const ASN1_TYPE* t = sk_ASN1_TYPE_value(seq.get(), i);
        if (t->type != V_ASN1_INTEGER) return std::nullopt;
        Bn v(ASN1_INTEGER_to_BN(t->value.integer, nullptr));
        // DER puts 00 before an integer whose top bit is set; the conversion to a number drops it,
        // so a full 32-byte coordinate still fits.
        if (!v || BN_num_bytes(v.get()) > static_cast<int>(kScalarBytes) || !append(out, v.get(), kScalarBytes)) {
            return std::nullopt;
        }
    }
    const ASN1_TYPE* hash = sk_ASN1_TYPE_value(seq.get(), 2);
    const ASN1_TYPE* text = sk_ASN1_TYPE_value(seq.get(), 3);
    if (hash->type != V_ASN1_OCTET_STRING || text->type != V_ASN1_OCTET_STRING ||
        ASN1_STRING_length(hash->value.octet_string) != static_cast<int>(kHashBytes)) {
        return std::nullopt;
    }
    // Hash before cipher text gives C1 || C3 || C2; a 16-byte plaintext makes 64 + 32 + 16 = 112
    // bytes.
    for (const ASN1_TYPE* t : {hash, text}) {
        const uint8_t* data = ASN1_STRING_get0_data(t->value.octet_string);
        out.insert(out.end(), data, data + ASN1_STRING_length(t->value.octet_string));
    }
    return out;
}

std::optional<Bytes> cipherToDer(const Bytes& cipher) {
    // Guards the subtraction and the fixed offsets below; exactly 96 bytes passes, with an empty
    // cipher text.
    if (cipher.size() < kPointBytes + kHashBytes) return std::nullopt;
    Owned<ASN1_SEQUENCE_ANY> seq(sk_ASN1_TYPE_new_null());
    if (!seq) return std::nullopt;
    // Takes the value in every case.
    auto push = [&seq](int type, ASN1_STRING* value) {
        ASN1_TYPE* t = value != nullptr ? ASN1_TYPE_new() : nullptr;
        if (t == nullptr) {
            ASN1_STRING_free(value);
            return false;
        }
        // The ASN1_TYPE owns the value from here on, so freeing t on a failed push frees both.
        ASN1_TYPE_set(t, type, value);
        if (sk_ASN1_TYPE_push(seq.get(), t) > 0) return true;
        ASN1_TYPE_free(t);
        return false;
    };
    for (size_t at : {size_t{0}, kScalarBytes}) {
        Bn v = bnOf(cipher.data() + at, kScalarBytes);
        if (!v || !push(V_ASN1_INTEGER, BN_to_ASN1_INTEGER(v.get(), nullptr))) return std::nullopt;
    }
    const size_t textBytes = cipher.size() - kPointBytes - kHashBytes;
    // Pairs of offset and length: the hash at 64, the cipher text at 96 up to the end.
    const size_t parts[][2] = {{kPointBytes, kHashBytes}, {kPointBytes + kHashBytes, textBytes}};
    for (const auto& part : parts) {
        ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
        // A failed allocation skips this branch and is turned into a failure by push, which
        // accepts null.
        if (s != nullptr && ASN1_OCTET_STRING_set(s, cipher.data() + part[0], static_cast<int>(part[1])) != 1) {
            ASN1_OCTET_STRING_free(s);
            return std::nullopt;
        }
        if (!push(V_ASN1_OCTET_STRING, s)) return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int len = i2d_ASN1_SEQUENCE_ANY(seq.get(), &der);
    if (len <= 0) return std::nullopt;
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

}  // namespace skfsim::sm2
