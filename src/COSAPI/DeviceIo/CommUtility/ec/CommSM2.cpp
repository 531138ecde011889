// SM2 over EVP keys of the "SM2" type built from raw bytes: key generation,
// encryption towards a module and decryption, signing and verification with
// a signer identifier, and over a digest the caller has computed.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>

#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/ec/EcKeys.h"
#include "DeviceIo/CommUtility/ec/SM2_Inner_Ciphertext.h"

namespace {

using commcrypto::BnCtx;
using commcrypto::BuildEcKey;
using commcrypto::EcGroup;
using commcrypto::EcPoint;
using commcrypto::kEcPointSize;
using commcrypto::kEcScalarSize;
using commcrypto::kEcSignatureSize;
using commcrypto::MdCtx;
using commcrypto::OpenSslBytes;
using commcrypto::OpenSslFree;
using commcrypto::Pkey;
using commcrypto::PkeyCtx;
using commcrypto::SecretBuffer;

using Ciphertext = std::unique_ptr<SM2_Inner_Ciphertext, OpenSslFree<SM2_Inner_Ciphertext_free>>;

// Length of an SM3 digest, which is both the size of C3 in a ciphertext and the only digest length
// the two _core functions accept.
constexpr uint32_t kDigestSize = 32;
// What a raw ciphertext carries besides the encrypted data: 64 bytes of C1x||C1y and 32 of C3, 96
// in all, so 5 bytes of data become 101.
constexpr uint32_t kCiphertextOverhead = kEcPointSize + kDigestSize;
constexpr int kSm2Nid = NID_sm2;
constexpr const char* kSm2KeyType = "SM2";
// The signer identifier of GM/T 0009 when the caller gives none.
constexpr unsigned char kDefaultSignerId[] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                              '1', '2', '3', '4', '5', '6', '7', '8'};

// The null private key makes BuildEcKey import a public-only key, which serves for encryption and
// verification but not for signing or decryption.
uint32_t BuildSm2PublicKey(const unsigned char* point, Pkey& key) {
    return BuildEcKey(kSm2KeyType, kSm2Nid, nullptr, point, key);
}

// The key pair of a 32-byte private key, with its public point derived.
uint32_t BuildSm2KeyPair(const unsigned char* priv, Pkey& key) {
    BnCtx bn(BN_CTX_new());
    EcGroup group = commcrypto::GroupOf(kSm2Nid);
    if (!bn || !group) {
        return UTIL_HOST_MEMORY;
    }
    // A private key of zero, or a multiple of the group order, gives the point at infinity;
    // PublicOfPrivate answers null for it and the caller sees UTIL_CRYPTO_INIT_FAIL.
    EcPoint pub = commcrypto::PublicOfPrivate(group.get(), priv, bn.get());
    unsigned char xy[kEcPointSize];
    if (!pub || !commcrypto::PointToXY(group.get(), pub.get(), xy, bn.get())) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    return BuildEcKey(kSm2KeyType, kSm2Nid, priv, xy, key);
}

// What both signers begin with: the size answer, then the key pair. False
// when the call ends there with ret.
bool KeyForSigning(const unsigned char* priv, unsigned char* out, uint32_t* out_len, Pkey& key, uint32_t& ret) {
    // The size is answered before the private key is looked at, so a size query costs no curve
    // arithmetic and succeeds even for key bytes that BuildSm2KeyPair would refuse.
    if (commcrypto::AnswerSizeOnly(out, out_len, kEcSignatureSize, ret)) {
        return false;
    }
    ret = BuildSm2KeyPair(priv, key);
    return ret == UTIL_OK;
}

// A message context whose key context carries the signer identifier.
uint32_t StartWithId(EVP_PKEY* key, const unsigned char* id, uint32_t id_len, MdCtx& md, PkeyCtx& pctx) {
    // Either a null pointer or a zero length selects the 16-byte default, so signer and verifier
    // agree when both leave the identifier out.
    if (id == nullptr || id_len == 0) {
        id = kDefaultSignerId;
        id_len = sizeof(kDefaultSignerId);
    }
    md.reset(EVP_MD_CTX_new());
    pctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!md || !pctx) {
        return UTIL_HOST_MEMORY;
    }
    // The identifier has to be in the key context before the caller's sign or verify init, because
    // SM2 hashes it with the public key into the Z value that precedes the message. A verifier
    // using another identifier computes another digest and rejects the signature.
    if (EVP_PKEY_CTX_set1_id(pctx.get(), id, id_len) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // The message context borrows the key context; both are freed here.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return UTIL_OK;
}

// Signs through a two-pass step and writes the signature as r||s.
template <typename Step>
uint32_t SignToRaw(Step step, unsigned char* out, uint32_t* out_len) {
    SecretBuffer der;
    size_t derLen = 0;
    // SignDer calls step twice, first with a null buffer for the length and then to sign, so step
    // must accept both forms.
    const uint32_t ret = commcrypto::SignDer(step, der, derLen);
    if (ret != UTIL_OK) {
        return ret;
    }
    // The halves are unpacked into a local array first, so a signature that fails to convert
    // leaves the caller's buffer untouched.
    unsigned char rs[kEcSignatureSize];
    if (!commcrypto::DerToSignature(der.data, derLen, rs)) {
        return UTIL_CRYPTO_FAIL;
    }
    // No capacity check is needed here: both callers have passed KeyForSigning, which lets them
    // continue only when out holds at least 64 bytes.
    std::memcpy(out, rs, kEcSignatureSize);
    *out_len = kEcSignatureSize;
    return UTIL_OK;
}

}  // namespace

extern "C" {

// Encrypts to OpenSSL's DER form, parses that, and writes the parts out as C1x||C1y||C3||C2
// without any ASN.1 framing. On entry out_len holds the capacity of out, on return the ciphertext
// length. The public key is x||y without the 0x04 prefix.
uint32_t CommUtil_sm2_encrypt(const unsigned char* public_key, uint32_t key_len, const unsigned char* data,
                              uint32_t data_len, unsigned char* out, uint32_t* out_len) {
    // The last test keeps data_len + 96 within 32 bits, since the result length is reported
    // through a uint32_t.
    if (public_key == nullptr || key_len != kEcPointSize || data == nullptr || data_len == 0 ||
        out_len == nullptr || data_len > UINT32_MAX - kCiphertextOverhead) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    uint32_t ret = BuildSm2PublicKey(public_key, key);
    if (ret != UTIL_OK) {
        return ret;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    size_t derLen = 0;
    // With a null output this yields only an upper bound for the DER length, as the INTEGER
    // encodings vary in size with the coordinates.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, data, data_len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    OpenSslBytes der(static_cast<unsigned char*>(OPENSSL_malloc(derLen)));
    if (!der) {
        return UTIL_HOST_MEMORY;
    }
    // This call replaces derLen with the number of bytes really written, and the parser below must
    // be given that length, not the bound.
    if (EVP_PKEY_encrypt(ctx.get(), der.get(), &derLen, data, data_len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    const unsigned char* cursor = der.get();
    Ciphertext parts(d2i_SM2_Inner_Ciphertext(nullptr, &cursor, static_cast<long>(derLen)));
    if (!parts) {
        return UTIL_HOST_MEMORY;
    }
    // Coordinates wider than their 32-byte slots would not fit the layout.
    if (BN_num_bytes(parts->C1x) > static_cast<int>(kEcScalarSize) ||
        BN_num_bytes(parts->C1y) > static_cast<int>(kEcScalarSize)) {
        return UTIL_CRYPTO_FAIL;
    }
    const uint64_t c3Len = static_cast<uint64_t>(ASN1_STRING_length(parts->C3));
    const uint64_t c2Len = static_cast<uint64_t>(ASN1_STRING_length(parts->C2));
    // The sum is formed in 64 bits so that it cannot wrap before the comparison with UINT32_MAX.
    const uint64_t needed = kEcPointSize + c3Len + c2Len;
    if (needed > UINT32_MAX) {
        return UTIL_CRYPTO_FAIL;
    }
    // The length is read off the finished ciphertext, so a size query runs a whole encryption too.
    // The following call encrypts afresh with a new random point: its bytes differ, but its length
    // is the same.
    if (out == nullptr) {
        *out_len = static_cast<uint32_t>(needed);
        return UTIL_OK;
    }
    if (*out_len < needed) {
        *out_len = static_cast<uint32_t>(needed);
        return UTIL_BUFFER_TOO_SMALL;
    }
    // This clears the whole capacity the caller stated, not just the needed bytes, so *out_len
    // must never exceed the real size of the buffer.
    std::memset(out, 0, *out_len);
    // An INTEGER drops leading zeros, so a coordinate may come back with 31 bytes or fewer.
    // Padding on the left to 32 keeps C1y at offset 32 and C3 at offset 64, where
    // CommUtil_sm2_decrypt looks for them.
    if (BN_bn2binpad(parts->C1x, out, kEcScalarSize) != static_cast<int>(kEcScalarSize) ||
        BN_bn2binpad(parts->C1y, out + kEcScalarSize, kEcScalarSize) != static_cast<int>(kEcScalarSize)) {
        return UTIL_CRYPTO_FAIL;
    }
    // C3 goes before C2, at offset 64, and the encrypted data follows at 96.
    std::memcpy(out + kEcPointSize, ASN1_STRING_get0_data(parts->C3), c3Len);
    std::memcpy(out + kEcPointSize + c3Len, ASN1_STRING_get0_data(parts->C2), c2Len);
    *out_len = static_cast<uint32_t>(needed);
    return UTIL_OK;
}

// Counterpart of CommUtil_sm2_signature_core. A mismatch comes back as UTIL_CRYPTO_FAIL, whereas
// CommUtil_sm2_verify_signature reports it as UTIL_CRYPTO_FINAL_FAIL.
uint32_t CommUtil_sm2_verify_signature_core(const unsigned char* public_key, uint32_t key_len,
                                            const unsigned char* digest, uint32_t digest_len,
                                            const unsigned char* signature, uint32_t signature_len) {
    // The signature may have any even, nonzero length because VerifyDigest splits it in the
    // middle: 64 bytes give halves of 32, and 48 bytes give halves of 24.
    if (public_key == nullptr || key_len != kEcPointSize || digest == nullptr || digest_len != kDigestSize ||
        signature == nullptr || signature_len == 0 || signature_len % 2 != 0) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    uint32_t ret = BuildSm2PublicKey(public_key, key);
    if (ret != UTIL_OK) {
        return ret;
    }
    // The 32 bytes are the digest e itself: no identifier and no Z value.
    return commcrypto::VerifyDigest(key.get(), signature, signature_len, digest, digest_len);
}

// Writes a fresh pair as raw x||y and a 32-byte scalar, the forms the other functions here take.
// Null buffers are refused, so a caller learns the sizes by passing lengths that are too small.
uint32_t CommUtil_sm2_genkey(unsigned char* pub_out, uint32_t* pub_len, unsigned char* priv_out,
                             uint32_t* priv_len) {
    if (pub_out == nullptr || pub_len == nullptr || priv_out == nullptr || priv_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    // Capacities are checked before the key is generated. When both are short, the first call
    // corrects only *pub_len and a second one is needed for *priv_len.
    if (*pub_len < kEcPointSize) {
        *pub_len = kEcPointSize;
        return UTIL_BUFFER_TOO_SMALL;
    }
    if (*priv_len < kEcScalarSize) {
        *priv_len = kEcScalarSize;
        return UTIL_BUFFER_TOO_SMALL;
    }
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, kSm2KeyType));
    if (!key) {
        return UTIL_CRYPTO_FAIL;
    }
    // Room for the uncompressed encoding, the prefix byte 0x04 followed by x||y, 65 bytes.
    unsigned char encoded[1 + kEcPointSize];
    size_t encodedLen = 0;
    BIGNUM* rawD = nullptr;
    // The exact length test rejects any other point encoding, such as a compressed one of 33
    // bytes, which would not hold y. With rawD null, the last call allocates the number and hands
    // it over.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded),
                                        &encodedLen) != 1 ||
        encodedLen != sizeof(encoded) || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &rawD) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    commcrypto::Bignum d(rawD);
    unsigned char priv[kEcScalarSize];
    // A scalar with leading zero bytes is padded to the full 32, the only private key length the
    // other functions accept.
    if (BN_bn2binpad(d.get(), priv, kEcScalarSize) != static_cast<int>(kEcScalarSize)) {
        return UTIL_CRYPTO_FAIL;
    }
    // Both outputs are written only after every step that can fail, so the caller never gets half
    // a pair. The offset of 1 skips the prefix byte.
    std::memcpy(pub_out, encoded + 1, kEcPointSize);
    std::memcpy(priv_out, priv, kEcScalarSize);
    OPENSSL_cleanse(priv, sizeof(priv));
    *pub_len = kEcPointSize;
    *priv_len = kEcScalarSize;
    return UTIL_OK;
}

uint32_t CommUtil_sm2_signature(const unsigned char* priv, uint32_t priv_len, const unsigned char* id,
                                uint32_t id_len, const unsigned char* msg, uint32_t msg_len, unsigned char* out,
                                uint32_t* out_len) {
    if (priv == nullptr || priv_len != kEcScalarSize || msg == nullptr || msg_len == 0 || out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    uint32_t ret = UTIL_OK;
    // False covers the size answer as well as a failure, so ret may be UTIL_OK here: a null out
    // returns success with *out_len set to 64.
    if (!KeyForSigning(priv, out, out_len, key, ret)) {
        return ret;
    }
    MdCtx md;
    PkeyCtx pctx;
    ret = StartWithId(key.get(), id, id_len, md, pctx);
    if (ret != UTIL_OK) {
        return ret;
    }
    // The key context from StartWithId is already attached to md, so this init works with it and
    // its identifier instead of creating a new one.
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    return SignToRaw(
        [&](unsigned char* der, size_t* len) { return EVP_DigestSign(md.get(), der, len, msg, msg_len); }, out,
        out_len);
}

uint32_t CommUtil_sm2_verify_signature(const unsigned char* pub, uint32_t pub_len, const unsigned char* id,
                                       uint32_t id_len, const unsigned char* msg, uint32_t msg_len,
                                       const unsigned char* sig, uint32_t sig_len) {
    if (pub == nullptr || pub_len != kEcPointSize || msg == nullptr || msg_len == 0 || sig == nullptr ||
        sig_len != kEcSignatureSize) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    uint32_t ret = BuildSm2PublicKey(pub, key);
    if (ret != UTIL_OK) {
        return ret;
    }
    OpenSslBytes der;
    size_t derLen = 0;
    // The caller's signature is r||s, while OpenSSL's verifier reads DER, so it is re-encoded
    // first.
    if (!commcrypto::SignatureToDer(sig, sig_len, der, derLen)) {
        return UTIL_HOST_MEMORY;
    }
    MdCtx md;
    PkeyCtx pctx;
    ret = StartWithId(key.get(), id, id_len, md, pctx);
    if (ret != UTIL_OK) {
        return ret;
    }
    if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // A wrong signature answers 0 and an internal error may answer a negative value; comparing
    // with 1 turns both into a failure.
    if (EVP_DigestVerify(md.get(), der.get(), derLen, msg, msg_len) != 1) {
        return UTIL_CRYPTO_FINAL_FAIL;
    }
    return UTIL_OK;
}

// Signs a digest the caller has computed. For a signature that CommUtil_sm2_verify_signature
// accepts, that digest must already cover the Z value and the message.
uint32_t CommUtil_sm2_signature_core(const unsigned char* priv, uint32_t priv_len, const unsigned char* digest,
                                     uint32_t digest_len, unsigned char* out, uint32_t* out_len) {
    if (priv == nullptr || priv_len != kEcScalarSize || digest == nullptr || digest_len != kDigestSize ||
        out_len == nullptr) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key;
    uint32_t ret = UTIL_OK;
    if (!KeyForSigning(priv, out, out_len, key, ret)) {
        return ret;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_sign_init(ctx.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // The 32 bytes are e itself: no identifier and no Z value.
    return SignToRaw(
        [&](unsigned char* der, size_t* len) { return EVP_PKEY_sign(ctx.get(), der, len, digest, digest_len); },
        out, out_len);
}

uint32_t CommUtil_sm2_decrypt(const unsigned char* priv, uint32_t priv_len, const unsigned char* cipher,
                              uint32_t cipher_len, unsigned char* out, uint32_t* out_len) {
    // A length of exactly 96 passes and means an empty plaintext. The INT32_MAX limit keeps the
    // later cast of plainLen to int in range.
    if (priv == nullptr || priv_len != kEcScalarSize || cipher == nullptr || cipher_len < kCiphertextOverhead ||
        out_len == nullptr || cipher_len > INT32_MAX) {
        return UTIL_ARGUMENTBAD;
    }
    const uint32_t plainLen = cipher_len - kCiphertextOverhead;
    // The plaintext length follows from the input length alone, 101 - 96 = 5, so both size answers
    // come before the private key is used.
    if (out == nullptr) {
        *out_len = plainLen;
        return UTIL_OK;
    }
    if (*out_len < plainLen) {
        *out_len = plainLen;
        return UTIL_BUFFER_TOO_SMALL;
    }
    // C1x, C1y, C3 and C2 into the DER form OpenSSL decrypts.
    Ciphertext parts(SM2_Inner_Ciphertext_new());
    if (!parts) {
        return UTIL_HOST_MEMORY;
    }
    // The new structure already owns its numbers and strings, so these calls fill them in place
    // and parts frees them all.
    if (BN_bin2bn(cipher, kEcScalarSize, parts->C1x) == nullptr ||
        BN_bin2bn(cipher + kEcScalarSize, kEcScalarSize, parts->C1y) == nullptr ||
        ASN1_OCTET_STRING_set(parts->C3, cipher + kEcPointSize, kDigestSize) != 1 ||
        ASN1_OCTET_STRING_set(parts->C2, cipher + kCiphertextOverhead, static_cast<int>(plainLen)) != 1) {
        return UTIL_HOST_MEMORY;
    }
    unsigned char* rawDer = nullptr;
    const int derLen = i2d_SM2_Inner_Ciphertext(parts.get(), &rawDer);
    // Ownership is taken before the length is checked, so the buffer is released on each return
    // below.
    OpenSslBytes der(rawDer);
    if (derLen <= 0) {
        return UTIL_HOST_MEMORY;
    }
    Pkey key;
    uint32_t ret = BuildSm2KeyPair(priv, key);
    if (ret != UTIL_OK) {
        return ret;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    size_t workLen = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &workLen, der.get(), static_cast<size_t>(derLen)) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    // Decryption goes to a separate buffer, since OpenSSL may ask for more room than plainLen. The
    // caller's buffer stays untouched unless the C3 check inside the decryption succeeds and the
    // length is the one announced.
    SecretBuffer work;
    if (!work.allocate(workLen)) {
        return UTIL_HOST_MEMORY;
    }
    if (EVP_PKEY_decrypt(ctx.get(), work.data, &workLen, der.get(), static_cast<size_t>(derLen)) != 1 ||
        workLen != plainLen) {
        return UTIL_CRYPTO_FAIL;
    }
    if (plainLen != 0) {
        std::memcpy(out, work.data, plainLen);
    }
    *out_len = plainLen;
    return UTIL_OK;
}

}  // extern "C"
