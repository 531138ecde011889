/*
 * Holds an SM2 private key in OpenSSL and converts between the raw fixed-width layouts used by
 * callers and the DER structures OpenSSL works with. Decryption packs the raw ciphertext into DER
 * first; signing goes the other way and unpacks the DER signature into r and s. When an OpenSSL
 * step fails, the caller gets an empty result: a null pointer, no value or, from publicXY, no
 * bytes. The object owns its EVP_PKEY from loadPem until the destructor.
 */
#include "sim/module/Sm2Key.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

namespace modulesim {

namespace {

constexpr size_t kCoordinateBytes = 32;
constexpr size_t kC1Bytes = 2 * kCoordinateBytes;
constexpr size_t kC3Bytes = 32;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Passing through a BIGNUM gives the shortest DER integer: leading zero bytes vanish, and a
// coordinate starting with 80 or more gains one zero byte so that it stays positive.
ASN1_TYPE* integerType(const uint8_t* bytes, size_t length)
{
    BIGNUM* bn = BN_bin2bn(bytes, static_cast<int>(length), nullptr);
    if (!bn) return nullptr;
    ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    if (!integer) return nullptr;
    ASN1_TYPE* type = ASN1_TYPE_new();
    if (!type) {
        ASN1_INTEGER_free(integer);
        return nullptr;
    }
    // From here the ASN1_TYPE owns the integer, so freeing the type frees both.
    ASN1_TYPE_set(type, V_ASN1_INTEGER, integer);
    return type;
}

ASN1_TYPE* octetType(const uint8_t* bytes, size_t length)
{
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (!octets || ASN1_OCTET_STRING_set(octets, bytes, static_cast<int>(length)) != 1) {
        ASN1_OCTET_STRING_free(octets);
        return nullptr;
    }
    ASN1_TYPE* type = ASN1_TYPE_new();
    if (!type) {
        ASN1_OCTET_STRING_free(octets);
        return nullptr;
    }
    ASN1_TYPE_set(type, V_ASN1_OCTET_STRING, octets);
    return type;
}

// OpenSSL decrypts the GM/T 0009 form: SEQUENCE { x INTEGER, y INTEGER, C3 OCTET STRING, C2 OCTET STRING }.
std::optional<Bytes> c1c3c2ToDer(const Bytes& cipher)
{
    // C2 must hold at least one byte: C1 and C3 take 96, so 97 bytes is the shortest ciphertext
    // accepted.
    if (cipher.size() <= kC1Bytes + kC3Bytes) return std::nullopt;
    STACK_OF(ASN1_TYPE)* seq = sk_ASN1_TYPE_new_null();
    if (!seq) return std::nullopt;
    const uint8_t* p = cipher.data();
    ASN1_TYPE* parts[] = {
        integerType(p, kCoordinateBytes),
        integerType(p + kCoordinateBytes, kCoordinateBytes),
        octetType(p + kC1Bytes, kC3Bytes),
        octetType(p + kC1Bytes + kC3Bytes, cipher.size() - kC1Bytes - kC3Bytes),
    };
    bool ok = true;
    // The loop goes on after a failure so that each part ends up either owned by the stack or
    // freed here; stopping early would leak the remaining ones.
    for (ASN1_TYPE* part : parts) {
        if (!part || sk_ASN1_TYPE_push(seq, part) <= 0) {
            ASN1_TYPE_free(part);
            ok = false;
        }
    }
    std::optional<Bytes> der;
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer itself, which is why it is copied and then
    // released with OPENSSL_free.
    int length = ok ? i2d_ASN1_SEQUENCE_ANY(seq, &out) : -1;
    if (length > 0) der = Bytes(out, out + length);
    OPENSSL_free(out);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return der;
}

}  // namespace

std::shared_ptr<Sm2Key> Sm2Key::loadPem(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!key) return nullptr;
    // PEM_read_PrivateKey accepts other key types too, such as RSA, so the type is checked before
    // the key is wrapped.
    if (!EVP_PKEY_is_a(key, "SM2")) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<Sm2Key>(new Sm2Key(key));
}

Sm2Key::~Sm2Key()
{
    EVP_PKEY_free(m_key);
}

Bytes Sm2Key::publicXY() const
{
    uint8_t point[1 + kC1Bytes] = {};
    size_t length = 0;
    // An uncompressed point is 65 bytes: the marker 04, then x and y. Another length or marker
    // gives empty bytes, and the marker itself is not returned.
    if (EVP_PKEY_get_octet_string_param(m_key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
        length != sizeof point || point[0] != 0x04)
        return {};
    return Bytes(point + 1, point + sizeof point);
}

std::optional<Bytes> Sm2Key::decryptC1C3C2(const Bytes& cipher) const
{
    std::optional<Bytes> der = c1c3c2ToDer(cipher);
    if (!der) return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new(m_key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return std::nullopt;
    size_t length = 0;
    // The call without a buffer only asks for a size, which may be larger than the plaintext; the
    // second call stores the real length, and the buffer is cut to it.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, der->data(), der->size()) != 1) return std::nullopt;
    Bytes plain(length);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, der->data(), der->size()) != 1) return std::nullopt;
    plain.resize(length);
    return plain;
}

std::optional<Bytes> Sm2Key::signDigest(const Bytes& digest) const
{
    PkeyCtx ctx(EVP_PKEY_CTX_new(m_key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return std::nullopt;
    size_t length = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) return std::nullopt;
    Bytes der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, digest.data(), digest.size()) != 1) return std::nullopt;
    const unsigned char* p = der.data();
    // A DER signature varies in length, so parsing uses the length the second sign call reported,
    // not the buffer size.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    if (!sig) return std::nullopt;
    Bytes out(2 * kCoordinateBytes);
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to sig and must be copied out before it is freed.
    ECDSA_SIG_get0(sig, &r, &s);
    // Pads on the left with zeros: an r of 31 significant bytes is written as 00 and then those
    // 31, which keeps s at offset 32.
    bool ok = BN_bn2binpad(r, out.data(), kCoordinateBytes) == kCoordinateBytes &&
              BN_bn2binpad(s, out.data() + kCoordinateBytes, kCoordinateBytes) == kCoordinateBytes;
    ECDSA_SIG_free(sig);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace modulesim
