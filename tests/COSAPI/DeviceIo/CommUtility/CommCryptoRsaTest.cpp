// RSA from raw key parts, checked against OpenSSL with keys it generates:
// the test exports n and d and lets OpenSSL decrypt, sign and verify with the
// full key on the other side.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceIo/CommUtility/CommCrypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Drives the library's RSA calls through round trips, length queries, short buffers, damaged input
// and refused arguments. Generate makes a key and ExportPart turns n and d into fixed-width bytes,
// which go to the library, while the Openssl functions work on the EVP_PKEY held in the same
// RsaKey. The fixture creates two keys before its first test, and the tests share them and must
// leave them unchanged. A typical path asks for the output length with a null buffer, calls again
// with a buffer of that size, and compares the result with what OpenSSL makes of the same data.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Holds the EVP_PKEY by plain pointer without a destructor, so copies share one handle and exactly
// one holder must call EVP_PKEY_free. n and d are big-endian and equally long.
struct RsaKey {
    EVP_PKEY* key = nullptr;
    Bytes n;
    Bytes d;
    // Modulus length in bytes, taken from n: 128 for a 1024-bit key, and 0 when generation failed
    // and n stayed empty.
    uint32_t size() const { return static_cast<uint32_t>(n.size()); }
};

// Writes one key number as exactly size big-endian bytes. BN_bn2binpad fills up with zeros on the
// left, so a d that happens to be shorter than n still gets the full width, which the tests pass
// as d_len.
Bytes ExportPart(EVP_PKEY* key, const char* name, size_t size) {
    // Must start as null: OpenSSL then allocates the BIGNUM itself, and it has to be freed here.
    BIGNUM* bn = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, name, &bn));
    Bytes out(size);
    EXPECT_EQ(static_cast<int>(size), BN_bn2binpad(bn, out.data(), static_cast<int>(size)));
    // The clearing variant wipes the number before release, since d is the private exponent.
    BN_clear_free(bn);
    return out;
}

// bits must be a multiple of 8, as the byte width is bits / 8. On failure the expectation is
// recorded but the function still returns, with a null key and empty n and d. The caller takes
// over the key handle.
RsaKey Generate(unsigned int bits) {
    RsaKey k;
    // The bit count travels through a variadic argument that OpenSSL reads as size_t for RSA, so
    // the cast is required; a plain unsigned int would have the wrong width on 64-bit targets.
    k.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    EXPECT_NE(nullptr, k.key);
    if (k.key != nullptr) {
        k.n = ExportPart(k.key, OSSL_PKEY_PARAM_RSA_N, bits / 8);
        k.d = ExportPart(k.key, OSSL_PKEY_PARAM_RSA_D, bits / 8);
    }
    return k;
}

// Repeatable test data: byte i is seed + 31 * i modulo 256, so seed 0x42 gives 42 61 80 and so on.
// As 31 is odd, no value repeats within 256 bytes, and swapped or shifted blocks show up in a
// comparison.
Bytes Pattern(size_t n, unsigned char seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>(seed + i * 31);
    }
    return out;
}

// One block through OpenSSL with the full key.
Bytes OpensslBlock(EVP_PKEY* key, bool encrypt, int padding, const unsigned char* in, size_t len) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    // The padding can only be set once the init call has fixed the operation, hence the order of
    // the two checks. A failure here returns an empty vector.
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) {
        return {};
    }
    // The modulus size is enough for either direction. outLen enters as the capacity and comes
    // back as the real length, which is shorter than the buffer when padding was removed.
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t outLen = out.size();
    const int ok = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, in, len)
                           : EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, in, len);
    if (ok != 1) {
        // Two marker bytes instead of nothing, so a refused block leaves a trace in the joined
        // output and the comparison in the test fails visibly.
        return {{0xDE, 0xAD}};
    }
    out.resize(outLen);
    return out;
}

// Expects in to be a whole number of modulus-sized blocks, because each step reads size bytes from
// off without looking at what remains. Padded blocks may each return a different length, so the
// output is appended and not placed at fixed offsets.
Bytes OpensslDecryptAll(EVP_PKEY* key, int padding, const Bytes& in) {
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(key));
    Bytes out;
    for (size_t off = 0; off < in.size(); off += size) {
        const Bytes block = OpensslBlock(key, false, padding, in.data() + off, size);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// The last block takes whatever is left: 356 bytes with block 117 become 117, 117, 117 and 5, and
// four ciphertext blocks. Without padding, block must be the modulus size and divide the input
// evenly; with PKCS#1 v1.5 it may be at most the modulus size less 11.
Bytes OpensslEncryptAll(EVP_PKEY* key, int padding, const Bytes& in, size_t block) {
    Bytes out;
    for (size_t off = 0; off < in.size(); off += block) {
        const size_t len = std::min(block, in.size() - off);
        const Bytes c = OpensslBlock(key, true, padding, in.data() + off, len);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

Bytes OpensslSign(EVP_PKEY* key, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No padding is chosen, so OpenSSL's default for RSA, PKCS#1 v1.5, applies. The byte-for-byte
    // comparison of signatures depends on that, since PSS would add a random salt.
    EXPECT_EQ(1, EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key));
    size_t len = 0;
    // With a null signature buffer this only reports the room needed; the second call signs and
    // stores the length actually written.
    EXPECT_EQ(1, EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size()));
    Bytes sig(len);
    EXPECT_EQ(1, EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()));
    sig.resize(len);
    return sig;
}

bool OpensslVerify(EVP_PKEY* key, const Bytes& data, const Bytes& sig) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EXPECT_EQ(1, EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key));
    // Compared with 1 because OpenSSL answers 0 for a mismatch and may answer a negative value for
    // other errors; both have to count as not verified.
    return EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// Raw blocks must stay below the modulus: a leading zero byte keeps them there.
Bytes RawBlocks(size_t blocks, size_t size, unsigned char seed) {
    Bytes out = Pattern(blocks * size, seed);
    for (size_t i = 0; i < blocks; ++i) {
        // The top bit of an RSA modulus of full length is set, so its first byte is at least 0x80
        // and a block starting with 00 is smaller. With three blocks of 128 bytes the indices
        // cleared are 0, 128 and 256.
        out[i * size] = 0;
    }
    return out;
}

// Key generation is the slow part, so both keys are made once per suite. The loops over them run
// the same checks for 128-byte and 256-byte blocks.
class CommCryptoRsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The copy on the heap takes over the handle of the temporary, which is possible because
        // RsaKey frees nothing when it is destroyed.
        k1024_ = new RsaKey(Generate(1024));
        k2048_ = new RsaKey(Generate(2048));
    }
    static void TearDownTestSuite() {
        for (RsaKey* k : {k1024_, k2048_}) {
            // Has to come before the delete, which releases only the struct and its two vectors.
            EVP_PKEY_free(k->key);
            delete k;
        }
    }
    static RsaKey* k1024_;
    static RsaKey* k2048_;
};

RsaKey* CommCryptoRsa::k1024_ = nullptr;
RsaKey* CommCryptoRsa::k2048_ = nullptr;

TEST_F(CommCryptoRsa, RawRoundTripAndCrossDecrypt) {
    for (RsaKey* k : {k1024_, k2048_}) {
        SCOPED_TRACE(k->size());
        const Bytes plain = RawBlocks(3, k->size(), 0x21);
        uint32_t len = 0;
        // With a null output the zero in len is no capacity and is not refused as too small; the
        // call just stores the length. Raw RSA adds no padding, so three blocks of 128 bytes in
        // mean 384 bytes out.
        ASSERT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt(k->n.data(), k->size(), plain.data(),
                                                       static_cast<uint32_t>(plain.size()), nullptr, &len));
        ASSERT_EQ(plain.size(), len);
        Bytes cipher(len);
        ASSERT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt(k->n.data(), k->size(), plain.data(),
                                                       static_cast<uint32_t>(plain.size()), cipher.data(), &len));
        EXPECT_EQ(plain, OpensslDecryptAll(k->key, RSA_NO_PADDING, cipher));
        // Raw RSA is deterministic: OpenSSL's own blocks are the same.
        EXPECT_EQ(OpensslEncryptAll(k->key, RSA_NO_PADDING, plain, k->size()), cipher);

        Bytes back(len);
        // len plays two parts in this call: its value is the ciphertext length, and its address
        // passes the capacity of back and receives the plaintext length. Both are the same number
        // for raw blocks.
        ASSERT_EQ(UTIL_OK, CommUtil_rsa_private_decrypt(k->n.data(), k->size(), k->d.data(), k->size(),
                                                        cipher.data(), len, back.data(), &len));
        EXPECT_EQ(plain, back);
    }
}

TEST_F(CommCryptoRsa, RawBlockNotBelowModulusFails) {
    // 128 bytes of FF are 2^1024 - 1, which no 1024-bit modulus exceeds. The length is a valid
    // one, so the call gets as far as the RSA operation and fails there, not in the argument
    // checks.
    const Bytes block(128, 0xFF);
    Bytes out(128);
    uint32_t len = 128;
    EXPECT_EQ(UTIL_CRYPTO_FAIL,
              CommUtil_rsa_public_encrypt(k1024_->n.data(), 128, block.data(), 128, out.data(), &len));
}

// PKCS#1 v1.5 in blocks of size - 11 bytes, the last one shorter.
TEST_F(CommCryptoRsa, PaddedBlocksBothWays) {
    for (RsaKey* k : {k1024_, k2048_}) {
        // PKCS#1 v1.5 needs three fixed bytes and at least eight random ones, which leaves 117
        // bytes of data per block for the 1024-bit key and 245 for the 2048-bit key.
        const size_t block = k->size() - 11;
        // The lengths cover the smallest input, one exactly full block, one byte spilling into a
        // second block, and several full blocks with a short end.
        for (size_t dataLen : {size_t{1}, block, block + 1, 3 * block + 5}) {
            SCOPED_TRACE(std::to_string(k->size()) + " / " + std::to_string(dataLen));
            const Bytes plain = Pattern(dataLen, 0x42);
            // Division rounded up: 117 bytes give 116 / 117 + 1 = 1 block, 118 give 117 / 117 + 1
            // = 2. It holds for dataLen of at least 1, since 0 - 1 would wrap around.
            const uint32_t blocks = static_cast<uint32_t>((dataLen - 1) / block + 1);
            uint32_t len = 0;
            ASSERT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt_padding(k->n.data(), k->size(), plain.data(),
                                                                   static_cast<uint32_t>(dataLen), nullptr, &len));
            ASSERT_EQ(blocks * k->size(), len);
            Bytes cipher(len);
            ASSERT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt_padding(k->n.data(), k->size(), plain.data(),
                                                                   static_cast<uint32_t>(dataLen), cipher.data(),
                                                                   &len));
            // The padding contains random bytes, so two encryptions of the same data differ. The
            // ciphertext is therefore checked by decrypting it and not against OpenSSL's own
            // bytes.
            EXPECT_EQ(plain, OpensslDecryptAll(k->key, RSA_PKCS1_PADDING, cipher));

            // OpenSSL's padded blocks decrypt with the helper.
            const Bytes theirs = OpensslEncryptAll(k->key, RSA_PKCS1_PADDING, plain, block);
            ASSERT_EQ(cipher.size(), theirs.size());
            uint32_t plainLen = 0;
            ASSERT_EQ(UTIL_OK, CommUtil_rsa_private_decrypt_padding(k->n.data(), k->size(), k->d.data(), k->size(),
                                                                    theirs.data(),
                                                                    static_cast<uint32_t>(theirs.size()), nullptr,
                                                                    &plainLen));
            // The length query must give the exact plaintext length, for example 356 for four
            // blocks and not 4 * 117. The ciphertext length alone does not tell how full the last
            // block is.
            ASSERT_EQ(dataLen, plainLen);
            Bytes back(plainLen);
            ASSERT_EQ(UTIL_OK, CommUtil_rsa_private_decrypt_padding(k->n.data(), k->size(), k->d.data(), k->size(),
                                                                    theirs.data(),
                                                                    static_cast<uint32_t>(theirs.size()),
                                                                    back.data(), &plainLen));
            EXPECT_EQ(plain, back);
        }
    }
}

TEST_F(CommCryptoRsa, PaddedEncryptionOf200BytesNeedsTwoBlocks) {
    const Bytes data(200, 0x10);
    uint32_t len = 0;
    // 200 bytes split into 117 and 83, so the answer is 2 * 128 bytes.
    ASSERT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt_padding(k1024_->n.data(), 128, data.data(), 200, nullptr, &len));
    EXPECT_EQ(256u, len);
}

// OpenSSL 3.0 refuses a block that is not valid PKCS#1 v1.5 (later versions
// answer with random bytes instead).
TEST_F(CommCryptoRsa, InvalidPaddedBlockFailsDecryption) {
    const RsaKey& k = *k1024_;
    Bytes block = RawBlocks(1, 128, 0x66);
    block[1] = 0x05;  // neither 01 nor 02 after the leading zero
    Bytes cipher(128);
    uint32_t len = 128;
    // Raw encryption leaves the block as it was built, so after decryption OpenSSL sees exactly 00
    // 05 and the rest. The padded call would have written a valid header of its own around the
    // data.
    ASSERT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt(k.n.data(), 128, block.data(), 128, cipher.data(), &len));
    Bytes out(128);
    len = 128;
    EXPECT_EQ(UTIL_CRYPTO_FAIL, CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128,
                                                                     cipher.data(), 128, out.data(), &len));
    // The length query fails in the same way, because the plaintext length is only known once the
    // padding has been read.
    len = 0;
    EXPECT_EQ(UTIL_CRYPTO_FAIL, CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128,
                                                                     cipher.data(), 128, nullptr, &len));
}

TEST_F(CommCryptoRsa, SignatureCheckedByOpenSslAndBack) {
    for (RsaKey* k : {k1024_, k2048_}) {
        SCOPED_TRACE(k->size());
        // Longer than either modulus, which is fine for a signature: only the SHA-256 digest of
        // the data goes into the RSA block.
        const Bytes data = Pattern(1000, 0x07);
        Bytes sig(k->size());
        uint32_t len = k->size();
        ASSERT_EQ(UTIL_OK, CommUtil_rsa_private_sig(k->n.data(), k->size(), k->d.data(), k->size(), data.data(),
                                                    static_cast<uint32_t>(data.size()), sig.data(), &len));
        ASSERT_EQ(k->size(), len);
        EXPECT_TRUE(OpensslVerify(k->key, data, sig));
        // PKCS#1 v1.5 signatures are deterministic.
        const Bytes theirs = OpensslSign(k->key, data);
        EXPECT_EQ(theirs, sig);
        EXPECT_EQ(UTIL_OK, CommUtil_rsa_public_verify(k->n.data(), k->size(), data.data(),
                                                      static_cast<uint32_t>(data.size()), theirs.data(),
                                                      static_cast<uint32_t>(theirs.size())));
        Bytes changedData = data;
        // A single flipped bit in the middle of the data changes the digest, while both lengths
        // stay valid.
        changedData[500] ^= 1;
        EXPECT_EQ(UTIL_CRYPTO_FAIL, CommUtil_rsa_public_verify(k->n.data(), k->size(), changedData.data(),
                                                               static_cast<uint32_t>(changedData.size()),
                                                               theirs.data(), static_cast<uint32_t>(theirs.size())));
        Bytes changedSig = theirs;
        changedSig.back() ^= 1;
        EXPECT_EQ(UTIL_CRYPTO_FAIL, CommUtil_rsa_public_verify(k->n.data(), k->size(), data.data(),
                                                               static_cast<uint32_t>(data.size()),
                                                               changedSig.data(),
                                                               static_cast<uint32_t>(changedSig.size())));
        // A signature one byte short counts as a failed check, not as a bad argument; only a zero
        // length or a null pointer is refused as such in ArgumentRefusals.
        EXPECT_EQ(UTIL_CRYPTO_FAIL, CommUtil_rsa_public_verify(k->n.data(), k->size(), data.data(),
                                                               static_cast<uint32_t>(data.size()), theirs.data(),
                                                               static_cast<uint32_t>(theirs.size() - 1)));
    }
}

// A modulus above 2048 bits still signs into a buffer of its own size.
TEST_F(CommCryptoRsa, SignatureWithLargerModulus) {
    // This key does not belong to the fixture, so the test frees it itself. 3072 bits make 384
    // bytes for n, d and the signature.
    RsaKey k = Generate(3072);
    ASSERT_NE(nullptr, k.key);
    const Bytes data = Pattern(64, 0x19);
    Bytes sig(384);
    uint32_t len = 384;
    // EXPECT and not ASSERT from here on, so that a failure still reaches EVP_PKEY_free at the
    // end.
    EXPECT_EQ(UTIL_OK, CommUtil_rsa_private_sig(k.n.data(), k.size(), k.d.data(), k.size(), data.data(),
                                                static_cast<uint32_t>(data.size()), sig.data(), &len));
    EXPECT_EQ(384u, len);
    EXPECT_TRUE(OpensslVerify(k.key, data, sig));
    EVP_PKEY_free(k.key);
}

TEST_F(CommCryptoRsa, BufferConvention) {
    const RsaKey& k = *k1024_;
    const Bytes plain = RawBlocks(2, 128, 0x30);

    // Encryption: a short capacity stores the needed length.
    uint32_t len = 255;
    // An array of exactly the stated capacity: a write of the full 256 bytes would run past its
    // end, where a memory checker can catch it.
    std::unique_ptr<unsigned char[]> shortOut(new unsigned char[255]);
    EXPECT_EQ(UTIL_BUFFER_TOO_SMALL,
              CommUtil_rsa_public_encrypt(k.n.data(), 128, plain.data(), 256, shortOut.get(), &len));
    EXPECT_EQ(256u, len);

    // Decryption: a null out or a short capacity stores the plaintext length.
    Bytes cipher(256);
    len = 256;
    // 150 bytes fill one padded block with 117 and a second with 33, so the ciphertext takes all
    // 256 bytes of the buffer.
    ASSERT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt_padding(k.n.data(), 128, plain.data(), 150, cipher.data(), &len));
    len = 0;
    EXPECT_EQ(UTIL_OK, CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128, cipher.data(), 256,
                                                            nullptr, &len));
    EXPECT_EQ(150u, len);
    // One byte less than the plaintext, the closest capacity that has to be refused. The same step
    // is used for the signature below, with 127 against 128.
    len = 149;
    std::unique_ptr<unsigned char[]> shortPlain(new unsigned char[149]);
    EXPECT_EQ(UTIL_BUFFER_TOO_SMALL, CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128,
                                                                          cipher.data(), 256, shortPlain.get(), &len));
    EXPECT_EQ(150u, len);

    // Signing: a short capacity is answered with the signature length.
    len = 127;
    std::unique_ptr<unsigned char[]> shortSig(new unsigned char[127]);
    EXPECT_EQ(UTIL_BUFFER_TOO_SMALL,
              CommUtil_rsa_private_sig(k.n.data(), 128, k.d.data(), 128, plain.data(), 10, shortSig.get(), &len));
    // The needed length follows the modulus and not the 10 bytes of data.
    EXPECT_EQ(128u, len);
}

TEST_F(CommCryptoRsa, RawEncryptionLengths) {
    const RsaKey& k = *k1024_;
    const Bytes in(256, 0);
    uint32_t len = 0;
    // 200 is no multiple of 128, and raw encryption has no padding to fill the second block. The
    // refusal comes even though only the length was asked for.
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_rsa_public_encrypt(k.n.data(), 128, in.data(), 200, nullptr, &len));
    EXPECT_EQ(UTIL_OK, CommUtil_rsa_public_encrypt(k.n.data(), 128, in.data(), 256, nullptr, &len));
    EXPECT_EQ(256u, len);
}

TEST_F(CommCryptoRsa, ArgumentRefusals) {
    const RsaKey& k = *k1024_;
    const unsigned char* n = k.n.data();
    const unsigned char* d = k.d.data();
    const Bytes in(256, 0);
    const unsigned char* i = in.data();
    // Larger than the output of any call below, so that a short buffer cannot be the reason for a
    // refusal.
    Bytes outBuf(512);
    unsigned char* o = outBuf.data();
    uint32_t l = 512;
    struct Case {
        const char* name;
        uint32_t ret;
    };
    const auto pub = CommUtil_rsa_public_encrypt;
    const auto pubPad = CommUtil_rsa_public_encrypt_padding;
    const auto priv = CommUtil_rsa_private_decrypt;
    const auto privPad = CommUtil_rsa_private_decrypt_padding;
    // The calls run while the table is being filled, in order from top to bottom, and each row
    // keeps only the return value. The rows with n_len 100 use matching d, block and signature
    // lengths, so that the modulus length alone is out of line; 130 in the partial block row is
    // one block and 2 bytes over.
    const Case cases[] = {
        {"encrypt n_len 100", pub(n, 100, i, 100, o, &l)},
        {"encrypt padded n_len 100", pubPad(n, 100, i, 10, o, &l)},
        {"decrypt n_len 100", priv(n, 100, d, 100, i, 100, o, &l)},
        {"decrypt padded n_len 100", privPad(n, 100, d, 100, i, 100, o, &l)},
        {"sign n_len 100", CommUtil_rsa_private_sig(n, 100, d, 100, i, 10, o, &l)},
        {"verify n_len 100", CommUtil_rsa_public_verify(n, 100, i, 10, i, 100)},
        {"encrypt n_len 0", pub(n, 0, i, 128, o, &l)},
        {"encrypt null n", pub(nullptr, 128, i, 128, o, &l)},
        {"encrypt null in", pubPad(n, 128, nullptr, 10, o, &l)},
        {"encrypt zero in_len", pubPad(n, 128, i, 0, o, &l)},
        {"encrypt null out_len", pubPad(n, 128, i, 10, o, nullptr)},
        {"encrypt mode 2", CommUtil_Inner_rsa_public_encrypt(2, n, 128, i, 10, o, &l)},
        {"decrypt mode 4", CommUtil_Inner_rsa_private_decrypt(4, n, 128, d, 128, i, 128, o, &l)},
        {"decrypt d_len differs", priv(n, 128, d, 256, i, 128, o, &l)},
        {"decrypt null d", priv(n, 128, nullptr, 128, i, 128, o, &l)},
        {"decrypt null n", priv(nullptr, 128, d, 128, i, 128, o, &l)},
        {"decrypt null in", priv(n, 128, d, 128, nullptr, 128, o, &l)},
        {"decrypt zero in_len", priv(n, 128, d, 128, i, 0, o, &l)},
        {"decrypt null out_len", priv(n, 128, d, 128, i, 128, o, nullptr)},
        {"decrypt partial block", privPad(n, 128, d, 128, i, 130, o, &l)},
        {"sign d_len differs", CommUtil_rsa_private_sig(n, 128, d, 256, i, 10, o, &l)},
        {"sign null data", CommUtil_rsa_private_sig(n, 128, d, 128, nullptr, 10, o, &l)},
        {"sign zero data_len", CommUtil_rsa_private_sig(n, 128, d, 128, i, 0, o, &l)},
        {"sign null out", CommUtil_rsa_private_sig(n, 128, d, 128, i, 10, nullptr, &l)},
        {"sign null out_len", CommUtil_rsa_private_sig(n, 128, d, 128, i, 10, o, nullptr)},
        {"verify null n", CommUtil_rsa_public_verify(nullptr, 128, i, 10, i, 128)},
        {"verify null data", CommUtil_rsa_public_verify(n, 128, nullptr, 10, i, 128)},
        {"verify zero data_len", CommUtil_rsa_public_verify(n, 128, i, 0, i, 128)},
        {"verify null signature", CommUtil_rsa_public_verify(n, 128, i, 10, nullptr, 128)},
        {"verify zero signature_len", CommUtil_rsa_public_verify(n, 128, i, 10, i, 0)},
    };
    for (const Case& c : cases) {
        // The name is the only link back to the row, since every failure is reported from this one
        // statement.
        EXPECT_EQ(UTIL_ARGUMENTBAD, c.ret) << c.name;
    }
}

// A modulus of zero bytes leaves no key to build.
TEST_F(CommCryptoRsa, ZeroModulusIsRefused) {
    const Bytes zero(128, 0);
    const Bytes in(10, 1);
    uint32_t len = 0;
    // The pointer and the length pass the argument checks, so the error is the one for building
    // the key. It appears on a mere length query too, which shows that the key is built before the
    // length is answered.
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL,
              CommUtil_rsa_public_encrypt_padding(zero.data(), 128, in.data(), 10, nullptr, &len));
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL, CommUtil_rsa_private_decrypt(zero.data(), 128, zero.data(), 128,
                                                                  zero.data(), 128, nullptr, &len));
}

}  // namespace
