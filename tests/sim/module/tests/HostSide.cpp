/*
 * Plays the host's side of the conversation, so that the tests check the module against
 * independently built frames and OpenSSL results. A request is a payload wrapped by moduleFrame
 * and then by vendorFrame; the two readers undo these layers in reverse and flag anything that
 * does not fit exactly. The SM2 functions translate between the raw fixed-width values of the
 * protocol and the DER forms that OpenSSL uses. The functions share no state, and failures come
 * back as return values instead of exceptions of their own.
 */
#include "HostSide.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>

namespace hostside {

// Bitwise CRC that starts at 0 and works from the lowest bit, with 0x8408 as the reflected form of
// polynomial 0x1021. The single byte 0x01 gives 0x1189, and empty data gives 0.
uint16_t crc16(const Bytes& data)
{
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

// Adds 10 bytes to the payload: an 8-byte header with the encrypted flag at index 5 and the length
// at 6 and 7, then the checksum, both high byte first. The checksum covers the payload alone, as
// sent: for an encrypted frame that is the cipher text. The length field limits a payload to 65535
// bytes.
Bytes moduleFrame(const Bytes& payload, bool encrypted)
{
    Bytes out{0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(encrypted ? 1 : 0),
              static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    uint16_t crc = crc16(payload);
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

Bytes vendorFrame(const Bytes& body)
{
    Bytes out{'T', 'R', 'V', 'X', 0xC0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace {

// Accepts exactly one 0xC0 frame: a 0xC1 chunk, a truncated frame or a trailing byte fails, and
// body is then left untouched.
bool vendorBody(const Bytes& vendor, Bytes& body)
{
    if (vendor.size() < 7 || Bytes(vendor.begin(), vendor.begin() + 5) != Bytes{'T', 'R', 'V', 'X', 0xC0})
        return false;
    size_t length = (vendor[5] << 8) | vendor[6];
    if (vendor.size() != 7 + length) return false;
    body.assign(vendor.begin() + 7, vendor.end());
    return true;
}

}  // namespace

// Check ok before using the result. A malformed frame returns early with the payload unfilled, but
// a checksum mismatch still leaves payload and flag filled in, for tests that want to look at
// them.
Reply readModuleReply(const Bytes& vendor)
{
    Reply reply;
    Bytes body;
    // Ten bytes is a module frame with an empty payload, so the fixed indices below are within
    // range.
    if (!vendorBody(vendor, body) || body.size() < 10) return reply;
    size_t n = (body[6] << 8) | body[7];
    if (n + 10 != body.size()) return reply;
    reply.payload.assign(body.begin() + 8, body.begin() + 8 + static_cast<std::ptrdiff_t>(n));
    uint16_t crc = static_cast<uint16_t>((body[8 + n] << 8) | body[9 + n]);
    reply.encrypted = body[5] & 1;
    reply.ok = crc == crc16(reply.payload);
    return reply;
}

// An APDU answer has no module frame and no checksum: the last two body bytes are the status word
// and whatever precedes them is data, possibly none.
ApduReply readApduReply(const Bytes& vendor)
{
    ApduReply reply;
    Bytes body;
    if (!vendorBody(vendor, body) || body.size() < 2) return reply;
    reply.sw = static_cast<uint16_t>((body[body.size() - 2] << 8) | body.back());
    reply.data.assign(body.begin(), body.end() - 2);
    reply.ok = true;
    return reply;
}

// Encrypts or decrypts with OpenSSL's default padding, so 16 plain bytes become 32. Key and IV
// must hold 16 bytes each, since only their pointers are passed on. Decrypting with a wrong key
// usually fails at the padding check and gives nullopt.
std::optional<Bytes> sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt) != 1)
        return std::nullopt;
    // Padding adds at most one block of 16 bytes.
    Bytes out(in.size() + 16);
    int a = 0, b = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &a, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + a, &b) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(a + b));
    return out;
}

namespace {

// Builds an SM2 public key from 64 raw bytes, x then y. The caller frees the result, which is null
// if OpenSSL rejects the point.
EVP_PKEY* publicKey(const Bytes& xy)
{
    // 0x04 marks an uncompressed point. The builder keeps a pointer to these bytes, so they must
    // live until the parameters have been made.
    Bytes point{0x04};
    point.insert(point.end(), xy.begin(), xy.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

// DER integers vary in length: a leading zero is dropped or added as needed. Padding to 32 bytes
// keeps the later fields at fixed offsets, so a 31-byte coordinate gets one zero in front.
void appendPadded(Bytes& out, const ASN1_INTEGER* integer)
{
    BIGNUM* bn = ASN1_INTEGER_to_BN(integer, nullptr);
    uint8_t buffer[32] = {};
    BN_bn2binpad(bn, buffer, sizeof buffer);
    BN_free(bn);
    out.insert(out.end(), buffer, buffer + sizeof buffer);
}

}  // namespace

std::optional<Bytes> sm2Encrypt(const Bytes& publicXY, const Bytes& plain)
{
    EVP_PKEY* key = publicKey(publicXY);
    if (!key) return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = 0;
    Bytes der;
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
              EVP_PKEY_encrypt(ctx, nullptr, &length, plain.data(), plain.size()) == 1;
    if (ok) {
        der.resize(length);
        ok = EVP_PKEY_encrypt(ctx, der.data(), &length, plain.data(), plain.size()) == 1;
        der.resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) return std::nullopt;
    // SEQUENCE { x INTEGER, y INTEGER, C3 OCTET STRING, C2 OCTET STRING }
    const unsigned char* p = der.data();
    STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    if (!seq || sk_ASN1_TYPE_num(seq) != 4) {
        sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
        return std::nullopt;
    }
    // The raw form is the four fields without DER headers: 32 + 32 + 32 bytes and then as many as
    // the plain text.
    Bytes out;
    appendPadded(out, sk_ASN1_TYPE_value(seq, 0)->value.integer);
    appendPadded(out, sk_ASN1_TYPE_value(seq, 1)->value.integer);
    for (int i = 2; i < 4; ++i) {
        const ASN1_OCTET_STRING* octets = sk_ASN1_TYPE_value(seq, i)->value.octet_string;
        out.insert(out.end(), ASN1_STRING_get0_data(octets), ASN1_STRING_get0_data(octets) + ASN1_STRING_length(octets));
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
}

// Turns the raw r and s, 32 bytes each, into the DER signature that OpenSSL verifies. The digest
// is used as given, without hashing. A wrong length, an unusable key and a mismatch all return
// false.
bool sm2VerifyDigest(const Bytes& publicXY, const Bytes& digest, const Bytes& signatureRS)
{
    if (signatureRS.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes ownership of both numbers, so freeing it frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(signatureRS.data(), 32, nullptr), BN_bin2bn(signatureRS.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY* key = publicKey(publicXY);
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    bool ok = ctx && derLength > 0 && EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLength), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    OPENSSL_free(der);
    return ok;
}

Bytes randomBytes(size_t count)
{
    Bytes out(count);
    RAND_bytes(out.data(), static_cast<int>(count));
    return out;
}

// A file that cannot be read gives an empty result, which a test can tell from a key by checking
// for 64 bytes.
Bytes readPublicKey(const std::string& file)
{
    std::optional<Bytes> key = modulesim::readHexFile(std::string(M7081_SIM_KEYS_DIR) + "/" + file);
    return key ? *key : Bytes{};
}

}  // namespace hostside
