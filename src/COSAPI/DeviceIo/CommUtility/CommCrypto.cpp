// Block ciphers, digests and RSA from raw key parts over OpenSSL's EVP and
// OSSL_PARAM interfaces.
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

using commcrypto::Bignum;
using commcrypto::CipherCtx;
using commcrypto::MdCtx;
using commcrypto::ParamBld;
using commcrypto::Params;
using commcrypto::Pkey;
using commcrypto::PkeyCtx;
using commcrypto::SecretBuffer;

// Modulus and exponent lengths come in steps of 128 bytes, that is 1024 bits: 128, 256 and 384
// pass ValidRsaLength, 200 does not.
constexpr uint32_t kRsaLengthUnit = 128;
constexpr unsigned long kRsaPublicExponent = 65537;
// PKCS#1 v1.5 encryption spends at least 11 bytes of each block: two leading bytes, eight or more
// nonzero random bytes and a zero separator. A 256-byte modulus thus carries up to 245 message
// bytes.
constexpr size_t kPkcs1Overhead = 11;
constexpr uint32_t kSha1Size = 20;
constexpr uint32_t kSha256Size = 32;
constexpr uint32_t kSha512Size = 64;
constexpr uint32_t kRipemd160Size = 20;
constexpr uint32_t kSm3Size = 32;
constexpr uint32_t kDesBlockSize = 8;
constexpr uint32_t kDesKeySize = 8;
constexpr uint32_t kDesMacSize = 8;
// EVP takes int lengths; the output may grow by one block.
constexpr uint32_t kMaxCipherInput = INT_MAX - 32;

// ---- block ciphers ------------------------------------------------------

// Each cipher and digest is fetched from the provider once. An initialisation
// with the legacy object (EVP_sm4_cbc() and its kind) fetches it anew every
// time, which costs more than a module message's whole cipher work. Should
// the fetch fail, the legacy object keeps the old behaviour.
const EVP_CIPHER* FetchedCipher(const char* name, const EVP_CIPHER* legacy) {
    // The fetched object is a counted reference that is not released here. Callers keep it in a
    // function-local static for the life of the process; calling this per operation would pile up
    // references.
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, name, nullptr);
    return fetched != nullptr ? fetched : legacy;
}

const EVP_MD* FetchedDigest(const char* name, const EVP_MD* legacy) {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
    return fetched != nullptr ? fetched : legacy;
}

// Shared body of the block cipher calls. It checks arguments, then capacity, and only then creates
// the context, so a short buffer is reported before any key is used. A null out is an argument
// error here, not a size query; a caller who wants the size passes a real pointer with a capacity
// of 0. *out_len is rewritten only on success or for a short buffer.
uint32_t RunCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, bool needIv,
                   const unsigned char* in, uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding,
                   int encrypt) {
    if (key == nullptr || (needIv && iv == nullptr) || in == nullptr || out == nullptr || out_len == nullptr ||
        in_len == 0 || in_len > kMaxCipherInput) {
        return UTIL_ARGUMENTBAD;
    }
    const int enc = encrypt ? 1 : 0;
    if (cipher == nullptr) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // The most this call can write: the padded length when encrypting with
    // padding, else the input length.
    const uint32_t block = static_cast<uint32_t>(EVP_CIPHER_get_block_size(cipher));
    uint32_t room = in_len;
    // PKCS#7 adds between 1 and block bytes, so a full last block still grows: with 16-byte
    // blocks, 20 bytes need 32 and 32 bytes need 48. Stream modes such as OFB and CFB report a
    // block size of 1 and keep the input length.
    if (enc == 1 && padding != 0 && block > 1) {
        room = (in_len / block + 1) * block;
    }
    if (*out_len < room) {
        *out_len = room;
        return UTIL_BUFFER_TOO_SMALL;
    }

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // EVP pads by default, so the setting is made explicitly both ways, and after the init call
    // because it applies to a context that already has its cipher.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, needIv ? iv : nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padding != 0 ? 1 : 0) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    int updateLen = 0;
    // When decrypting with padding, OpenSSL holds back the last block here and releases it in the
    // final step, once its padding has been checked.
    if (EVP_CipherUpdate(ctx.get(), out, &updateLen, in, static_cast<int>(in_len)) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    int finalLen = 0;
    // Fails when unpadded block-mode input is not a whole number of blocks, or when decrypted
    // padding is malformed. By then out may already hold the bytes of the update step, while
    // *out_len still has the caller's capacity, so the contents of out must not be used after an
    // error.
    if (EVP_CipherFinal_ex(ctx.get(), out + updateLen, &finalLen) != 1) {
        return UTIL_CRYPTO_FINAL_FAIL;
    }
    *out_len = static_cast<uint32_t>(updateLen + finalLen);
    return UTIL_OK;
}

// Des3Ecb and Des3Cbc are functions of their own because both the plain 3DES calls and
// CommUtil_2des_mac8 need the same fetched object. C++ initialises the static once, even when
// several threads arrive together.
const EVP_CIPHER* Des3Ecb() {
    static const EVP_CIPHER* const cipher = FetchedCipher("DES-EDE3-ECB", EVP_des_ede3_ecb());
    return cipher;
}

const EVP_CIPHER* Des3Cbc() {
    static const EVP_CIPHER* const cipher = FetchedCipher("DES-EDE3-CBC", EVP_des_ede3_cbc());
    return cipher;
}

// ---- digests ------------------------------------------------------------

uint32_t RunDigest(const EVP_MD* md, uint32_t size, const unsigned char* data, uint32_t len, unsigned char* out,
                   uint32_t* out_len) {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    // Null data is accepted with a length of 0, which gives the digest of the empty message.
    if (out_len == nullptr || (data == nullptr && len != 0)) {
        return UTIL_ARGUMENTBAD;
    }
    // Answered before md is looked at, so the size query succeeds even if the digest itself cannot
    // be used.
    if (out == nullptr) {
        *out_len = size;
        return UTIL_OK;
    }
    if (*out_len < size) {
        return UTIL_BUFFER_TOO_SMALL;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || md == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    if (len != 0 && EVP_DigestUpdate(ctx.get(), data, len) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    // Finish before copying out: data and out may be the same buffer.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // The length comparison ties the size constant passed by the caller to the digest really run;
    // a mismatched pair fails here instead of copying the wrong number of bytes.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1 || digestLen != size) {
        return UTIL_CRYPTO_FINAL_FAIL;
    }
    std::memcpy(out, digest, size);
    *out_len = size;
    return UTIL_OK;
}

// ---- RSA ----------------------------------------------------------------

bool ValidRsaLength(uint32_t len) { return len != 0 && len % kRsaLengthUnit == 0; }

// A key from n, 65537 and (for private keys) d; null on any failure.
Pkey BuildRsaKey(const unsigned char* n, uint32_t n_len, const unsigned char* d, uint32_t d_len) {
    // BN_bin2bn takes its length as an int, so larger values are refused before the casts below.
    if (n_len > INT_MAX || d_len > INT_MAX) {
        return nullptr;
    }
    ParamBld bld(OSSL_PARAM_BLD_new());
    Bignum bnN(BN_bin2bn(n, static_cast<int>(n_len), nullptr));
    Bignum bnE(BN_new());
    Bignum bnD;
    if (d != nullptr) {
        // The private exponent goes into a bignum from OpenSSL's secure heap, if the process has
        // set one up; otherwise this is an ordinary allocation. A null d leaves bnD empty, which
        // is what marks the key as public further down.
        bnD.reset(BN_secure_new());
        if (!bnD || BN_bin2bn(d, static_cast<int>(d_len), bnD.get()) == nullptr) {
            return nullptr;
        }
    }
    // The builder keeps pointers to the pushed bignums and reads them when OSSL_PARAM_BLD_to_param
    // runs, so bnN, bnE and bnD have to stay alive until then.
    if (!bld || !bnN || !bnE || BN_set_word(bnE.get(), kRsaPublicExponent) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bnN.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bnE.get()) != 1 ||
        (bnD && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bnD.get()) != 1)) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    // The selection has to match the parts pushed: n and e alone make a public key, while d makes
    // it a key pair.
    const int selection = bnD ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) {
        return nullptr;
    }
    // result owns the key from here, so the early return below frees it. Callers rely on the size
    // check: they divide by the key size and by size - 11, and neither may be zero or wrap. A
    // 128-byte n with 118 leading zero bytes has a size of 10 and is refused.
    Pkey result(key);
    // A modulus of leading zeros leaves no room for a padded block.
    if (EVP_PKEY_get_size(key) <= static_cast<int>(kPkcs1Overhead)) {
        return nullptr;
    }
    return result;
}

// The encrypt and decrypt functions hand mode straight to EVP_PKEY_CTX_set_rsa_padding without
// translating it, so the header's numbers have to stay equal to OpenSSL's.
static_assert(COMMUTIL_RSA_PKCS1_PADDING == RSA_PKCS1_PADDING && COMMUTIL_RSA_NO_PADDING == RSA_NO_PADDING,
              "the padding modes are OpenSSL's own numbers");

bool ValidRsaMode(int mode) { return mode == COMMUTIL_RSA_PKCS1_PADDING || mode == COMMUTIL_RSA_NO_PADDING; }

}  // namespace

extern "C" {

uint32_t CommUtil_aes256_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                             unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    // The first call fetches the cipher and later calls reuse it; the other cipher and digest
    // entry points follow the same pattern. Adding one means choosing the provider name and the
    // legacy object for the same algorithm.
    static const EVP_CIPHER* const cipher = FetchedCipher("AES-256-ECB", EVP_aes_256_ecb());
    return RunCipher(cipher, key, nullptr, false, in, in_len, out, out_len, padding, encrypt);
}

uint32_t CommUtil_aes256_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                             uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    static const EVP_CIPHER* const cipher = FetchedCipher("AES-256-CBC", EVP_aes_256_cbc());
    return RunCipher(cipher, key, iv, true, in, in_len, out, out_len, padding, encrypt);
}

uint32_t CommUtil_sm4_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                          unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    static const EVP_CIPHER* const cipher = FetchedCipher("SM4-ECB", EVP_sm4_ecb());
    return RunCipher(cipher, key, nullptr, false, in, in_len, out, out_len, padding, encrypt);
}

uint32_t CommUtil_sm4_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                          uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    static const EVP_CIPHER* const cipher = FetchedCipher("SM4-CBC", EVP_sm4_cbc());
    return RunCipher(cipher, key, iv, true, in, in_len, out, out_len, padding, encrypt);
}

// OFB works as a key stream, so any nonzero input length is accepted, the output is exactly as
// long as the input, and the padding argument has no effect.
uint32_t CommUtil_sm4_ofb(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                          uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    static const EVP_CIPHER* const cipher = FetchedCipher("SM4-OFB", EVP_sm4_ofb());
    return RunCipher(cipher, key, iv, true, in, in_len, out, out_len, padding, encrypt);
}

// As with OFB, the output is as long as the input and padding changes nothing. The legacy object
// is the 128-bit feedback variant, which is also what the provider name SM4-CFB stands for.
uint32_t CommUtil_sm4_cfb(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                          uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    static const EVP_CIPHER* const cipher = FetchedCipher("SM4-CFB", EVP_sm4_cfb128());
    return RunCipher(cipher, key, iv, true, in, in_len, out, out_len, padding, encrypt);
}

uint32_t CommUtil_3des_ede3_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                                unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    return RunCipher(Des3Ecb(), key, nullptr, false, in, in_len, out, out_len, padding, encrypt);
}

uint32_t CommUtil_3des_ede3_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                                uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    // A missing IV is taken as eight zero bytes.
    static const unsigned char kZeroIv[kDesBlockSize] = {};
    return RunCipher(Des3Cbc(), key, iv != nullptr ? iv : kZeroIv, true, in, in_len, out, out_len, padding,
                     encrypt);
}

uint32_t CommUtil_aes128_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                             unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    static const EVP_CIPHER* const cipher = FetchedCipher("AES-128-ECB", EVP_aes_128_ecb());
    return RunCipher(cipher, key, nullptr, false, in, in_len, out, out_len, padding, encrypt);
}

uint32_t CommUtil_aes128_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                             uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    static const EVP_CIPHER* const cipher = FetchedCipher("AES-128-CBC", EVP_aes_128_cbc());
    return RunCipher(cipher, key, iv, true, in, in_len, out, out_len, padding, encrypt);
}

// key must hold 24 bytes, read as three 8-byte parts at offsets 0, 8 and 16. For a double-length
// key the caller has to repeat the first part as the third. out is written only after all three
// cipher runs have succeeded.
uint32_t CommUtil_2des_mac8(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                            uint32_t data_len, unsigned char* out, uint32_t* out_len) {
    if (key == nullptr || iv == nullptr || data == nullptr || out_len == nullptr || data_len == 0 ||
        data_len > kMaxCipherInput) {
        return UTIL_ARGUMENTBAD;
    }
    if (out == nullptr) {
        *out_len = kDesMacSize;
        return UTIL_OK;
    }
    if (*out_len < kDesMacSize) {
        *out_len = kDesMacSize;
        return UTIL_BUFFER_TOO_SMALL;
    }
    // Holds the whole CBC output although only its last block is needed, because RunCipher wants
    // room for the full input length.
    SecretBuffer work;
    if (!work.allocate(data_len)) {
        return UTIL_HOST_MEMORY;
    }
    // Single DES under K is DES-EDE3 under K||K||K.
    SecretBuffer desKey;
    if (!desKey.allocate(3 * kDesKeySize)) {
        return UTIL_HOST_MEMORY;
    }
    // Fills desKey with three copies of the chosen part and returns the same pointer each time.
    // The result is good only until the next call, so each RunCipher below uses it at once.
    auto useKey = [&](int part) {
        for (int i = 0; i < 3; ++i) {
            std::memcpy(desKey.data + i * kDesKeySize, key + part * kDesKeySize, kDesKeySize);
        }
        return desKey.data;
    };
    uint32_t workLen = data_len;
    // Padding is off, so the final step rejects a length that is not a multiple of 8. That check
    // is what makes the data_len - 8 below sound: a length of 5 has already returned an error and
    // cannot wrap the offset.
    uint32_t ret = RunCipher(Des3Cbc(), useKey(0), iv, true, data, data_len, work.data, &workLen, 0, 1);
    if (ret != UTIL_OK) {
        return ret;
    }
    unsigned char block[kDesBlockSize];
    uint32_t blockLen = sizeof(block);
    // Only the last CBC block goes on. For 24 bytes of data it starts at offset 16; it is
    // decrypted under the second part and then encrypted under the third.
    ret = RunCipher(Des3Ecb(), useKey(1), nullptr, false, work.data + data_len - kDesBlockSize, kDesBlockSize,
                    block, &blockLen, 0, 0);
    if (ret == UTIL_OK) {
        unsigned char mac[kDesMacSize];
        uint32_t macLen = sizeof(mac);
        ret = RunCipher(Des3Ecb(), useKey(2), nullptr, false, block, kDesBlockSize, mac, &macLen, 0, 1);
        if (ret == UTIL_OK) {
            std::memcpy(out, mac, kDesMacSize);
            *out_len = kDesMacSize;
        }
    }
    // block holds an intermediate value of the MAC, so it is wiped on success and failure alike.
    // No return lies between its declaration and this line; a new one would skip the wipe.
    OPENSSL_cleanse(block, sizeof(block));
    return ret;
}

uint32_t CommUtil_sha1(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len) {
    static const EVP_MD* const md = FetchedDigest("SHA1", EVP_sha1());
    return RunDigest(md, kSha1Size, data, len, out, out_len);
}

// Also hashes the message for CommUtil_rsa_private_sig and CommUtil_rsa_public_verify, so a change
// here affects both sides of the signature scheme.
uint32_t CommUtil_sha256(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len) {
    static const EVP_MD* const md = FetchedDigest("SHA256", EVP_sha256());
    return RunDigest(md, kSha256Size, data, len, out, out_len);
}

uint32_t CommUtil_sha512(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len) {
    static const EVP_MD* const md = FetchedDigest("SHA512", EVP_sha512());
    return RunDigest(md, kSha512Size, data, len, out, out_len);
}

// If the loaded providers lack RIPEMD-160, a null out still reports 20, and the failure shows only
// when a digest is really computed.
uint32_t CommUtil_ripemd160(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len) {
    static const EVP_MD* const md = FetchedDigest("RIPEMD160", EVP_ripemd160());
    return RunDigest(md, kRipemd160Size, data, len, out, out_len);
}

uint32_t CommUtil_sm3(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len) {
    static const EVP_MD* const md = FetchedDigest("SM3", EVP_sm3());
    return RunDigest(md, kSm3Size, data, len, out, out_len);
}

// Splits the input into blocks and turns each into one ciphertext block of the modulus size. With
// a 256-byte modulus and PKCS#1 padding, 500 input bytes give (500 - 1) / 245 + 1 = 3 blocks and
// 768 output bytes.
uint32_t CommUtil_Inner_rsa_public_encrypt(int mode, const unsigned char* n, uint32_t n_len,
                                           const unsigned char* in, uint32_t in_len, unsigned char* out,
                                           uint32_t* out_len) {
    if (!ValidRsaMode(mode) || !ValidRsaLength(n_len) || n == nullptr || in == nullptr || out_len == nullptr ||
        in_len == 0) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key = BuildRsaKey(n, n_len, nullptr, 0);
    if (!key) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // The size comes from the built key, not from n_len: leading zero bytes in n make the real
    // modulus shorter. This is why even a size query has to build the key first.
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    const size_t block = mode == COMMUTIL_RSA_PKCS1_PADDING ? size - kPkcs1Overhead : size;
    if (mode == COMMUTIL_RSA_NO_PADDING && in_len % size != 0) {
        return UTIL_ARGUMENTBAD;
    }
    // in_len is at least 1 after the argument check, so the subtraction cannot wrap.
    const size_t blocks = (in_len - 1) / block + 1;
    // Padding makes the output longer than the input, so the product is formed in 64 bits and
    // refused if the 32-bit *out_len could not express it.
    const uint64_t needed = static_cast<uint64_t>(size) * blocks;
    if (needed > UINT32_MAX) {
        return UTIL_ARGUMENTBAD;
    }
    if (out == nullptr) {
        *out_len = static_cast<uint32_t>(needed);
        return UTIL_OK;
    }
    if (*out_len < needed) {
        *out_len = static_cast<uint32_t>(needed);
        return UTIL_BUFFER_TOO_SMALL;
    }

    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), mode) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    for (size_t i = 0; i < blocks; ++i) {
        const size_t offset = i * block;
        // Full blocks except perhaps the last: in the 500-byte example the chunks are 245, 245 and
        // 10 bytes.
        const size_t chunk = in_len - offset < block ? in_len - offset : block;
        // written is capacity on entry and length on return, so it is set anew for every block.
        // Without padding, a block whose big-endian value is not below the modulus makes the call
        // fail. Blocks written before a failure stay in out, with *out_len unchanged.
        size_t written = size;
        if (EVP_PKEY_encrypt(ctx.get(), out + i * size, &written, in + offset, chunk) != 1 || written != size) {
            return UTIL_CRYPTO_FAIL;
        }
    }
    *out_len = static_cast<uint32_t>(needed);
    return UTIL_OK;
}

// The reverse of CommUtil_Inner_rsa_public_encrypt. Plaintext is collected in a buffer of its own
// and copied out only when every block has decrypted, so out is untouched by a failure partway.
uint32_t CommUtil_Inner_rsa_private_decrypt(int mode, const unsigned char* n, uint32_t n_len,
                                            const unsigned char* d, uint32_t d_len, const unsigned char* in,
                                            uint32_t in_len, unsigned char* out, uint32_t* out_len) {
    if (!ValidRsaMode(mode) || !ValidRsaLength(n_len) || !ValidRsaLength(d_len) || n_len != d_len ||
        n == nullptr || d == nullptr || in == nullptr || out_len == nullptr || in_len == 0) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key = BuildRsaKey(n, n_len, d, d_len);
    if (!key) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    if (in_len % size != 0) {
        return UTIL_ARGUMENTBAD;
    }
    const size_t blocks = in_len / size;
    const size_t plainBlock = mode == COMMUTIL_RSA_PKCS1_PADDING ? size - kPkcs1Overhead : size;
    SecretBuffer plain;
    SecretBuffer work;
    // Sized for the largest possible plaintext. Three 256-byte blocks with PKCS#1 padding reserve
    // 3 * 245 = 735 bytes, even if the message turns out to have 500.
    if (!plain.allocate(blocks * plainBlock) || !work.allocate(size)) {
        return UTIL_HOST_MEMORY;
    }

    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), mode) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    size_t total = 0;
    for (size_t i = 0; i < blocks; ++i) {
        size_t written = work.size;
        // Each block is first decrypted into work, which has room for a full modulus. The limit on
        // written keeps the copy below inside the share of plain reserved for this block.
        if (EVP_PKEY_decrypt(ctx.get(), work.data, &written, in + i * size, size) != 1 || written > plainBlock) {
            return UTIL_CRYPTO_FAIL;
        }
        std::memcpy(plain.data + total, work.data, written);
        // Padded blocks may yield fewer than plainBlock bytes, so the next one is appended at
        // total and not at i * plainBlock.
        total += written;
    }
    // Unlike in encryption, the length is known only once the padding has been removed, so a size
    // query or a short buffer costs the complete private-key operation.
    if (out == nullptr) {
        *out_len = static_cast<uint32_t>(total);
        return UTIL_OK;
    }
    if (*out_len < total) {
        *out_len = static_cast<uint32_t>(total);
        return UTIL_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, plain.data, total);
    *out_len = static_cast<uint32_t>(total);
    return UTIL_OK;
}

// Raw RSA: the caller supplies whole modulus-sized blocks and is responsible for any padding
// inside them. The same input under the same key always gives the same output.
uint32_t CommUtil_rsa_public_encrypt(const unsigned char* n, uint32_t n_len, const unsigned char* in,
                                     uint32_t in_len, unsigned char* out, uint32_t* out_len) {
    return CommUtil_Inner_rsa_public_encrypt(COMMUTIL_RSA_NO_PADDING, n, n_len, in, in_len, out, out_len);
}

// The random padding bytes make the ciphertext differ from call to call, so results cannot be
// compared to find equal plaintexts.
uint32_t CommUtil_rsa_public_encrypt_padding(const unsigned char* n, uint32_t n_len, const unsigned char* in,
                                             uint32_t in_len, unsigned char* out, uint32_t* out_len) {
    return CommUtil_Inner_rsa_public_encrypt(COMMUTIL_RSA_PKCS1_PADDING, n, n_len, in, in_len, out, out_len);
}

// Without padding, leading zero bytes of each block are kept, so the plaintext is as long as the
// ciphertext.
uint32_t CommUtil_rsa_private_decrypt(const unsigned char* n, uint32_t n_len, const unsigned char* d,
                                      uint32_t d_len, const unsigned char* in, uint32_t in_len,
                                      unsigned char* out, uint32_t* out_len) {
    return CommUtil_Inner_rsa_private_decrypt(COMMUTIL_RSA_NO_PADDING, n, n_len, d, d_len, in, in_len, out, out_len);
}

uint32_t CommUtil_rsa_private_decrypt_padding(const unsigned char* n, uint32_t n_len, const unsigned char* d,
                                              uint32_t d_len, const unsigned char* in, uint32_t in_len,
                                              unsigned char* out, uint32_t* out_len) {
    return CommUtil_Inner_rsa_private_decrypt(COMMUTIL_RSA_PKCS1_PADDING, n, n_len, d, d_len, in, in_len, out, out_len);
}

uint32_t CommUtil_rsa_private_sig(const unsigned char* n, uint32_t n_len, const unsigned char* d,
                                  uint32_t d_len, const unsigned char* data, uint32_t data_len,
                                  unsigned char* out, uint32_t* out_len) {
    if (!ValidRsaLength(n_len) || !ValidRsaLength(d_len) || n_len != d_len || n == nullptr || d == nullptr ||
        data == nullptr || out == nullptr || out_len == nullptr || data_len == 0) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key = BuildRsaKey(n, n_len, d, d_len);
    if (!key) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    unsigned char digest[kSha256Size];
    uint32_t digestLen = sizeof(digest);
    // EVP_PKEY_sign expects a finished digest and does not hash, so the message is hashed here
    // first.
    const uint32_t ret = CommUtil_sha256(data, data_len, digest, &digestLen);
    if (ret != UTIL_OK) {
        return ret;
    }
    // A PKCS#1 v1.5 signature is as long as the modulus: a short capacity is
    // answered with that length before anything is signed, and the work
    // buffer follows the key, so any modulus size fits.
    const uint32_t sigSize = static_cast<uint32_t>(EVP_PKEY_get_size(key.get()));
    if (*out_len < sigSize) {
        *out_len = sigSize;
        return UTIL_BUFFER_TOO_SMALL;
    }
    SecretBuffer signature;
    if (!signature.allocate(sigSize)) {
        return UTIL_HOST_MEMORY;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Naming SHA-256 makes OpenSSL put the algorithm identifier in front of the digest, as PKCS#1
    // v1.5 signatures require, and check that the digest is 32 bytes long.
    // CommUtil_rsa_public_verify has to use the same padding and digest settings.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    size_t sigLen = signature.size;
    if (EVP_PKEY_sign(ctx.get(), signature.data, &sigLen, digest, digestLen) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    // *out_len still holds the caller's capacity at this point, so this bounds the copy below by
    // the real buffer.
    if (sigLen > *out_len) {
        return UTIL_CRYPTO_FAIL;
    }
    std::memcpy(out, signature.data, sigLen);
    *out_len = static_cast<uint32_t>(sigLen);
    return UTIL_OK;
}

// Rebuilds the public key from n, hashes data as the signing function does and lets OpenSSL
// compare. There is no separate check of signature_len against the modulus size; a signature of
// the wrong length fails in EVP_PKEY_verify.
uint32_t CommUtil_rsa_public_verify(const unsigned char* n, uint32_t n_len, const unsigned char* data,
                                    uint32_t data_len, const unsigned char* signature, uint32_t signature_len) {
    if (!ValidRsaLength(n_len) || n == nullptr || data == nullptr || signature == nullptr || data_len == 0 ||
        signature_len == 0) {
        return UTIL_ARGUMENTBAD;
    }
    Pkey key = BuildRsaKey(n, n_len, nullptr, 0);
    if (!key) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    unsigned char digest[kSha256Size];
    uint32_t digestLen = sizeof(digest);
    const uint32_t ret = CommUtil_sha256(data, data_len, digest, &digestLen);
    if (ret != UTIL_OK) {
        return ret;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        return UTIL_CRYPTO_INIT_FAIL;
    }
    // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and a negative value for other
    // errors. Testing for exactly 1 matters, since a plain truth test would take a negative result
    // as valid.
    if (EVP_PKEY_verify(ctx.get(), signature, signature_len, digest, digestLen) != 1) {
        return UTIL_CRYPTO_FAIL;
    }
    return UTIL_OK;
}

}  // extern "C"
