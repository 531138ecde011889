// 3DES, AES-128, the DES retail MAC, the further digests and the HMACs:
// published vectors, and OpenSSL's EVP called directly on random inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>

#include "CryptoTestBytes.h"
#include "DeviceIo/CommUtility/CommCrypto.h"

namespace {

using cryptotest::Bytes;
using cryptotest::EvpCrypt;
using cryptotest::FromHex;
using cryptotest::FromText;
using cryptotest::Random;
using cryptotest::Size;

using CipherFn = uint32_t (*)(const unsigned char*, const unsigned char*, const unsigned char*, uint32_t,
                              unsigned char*, uint32_t*, int, int);

// Gives the ECB helper the CipherFn shape by ignoring the IV, so that Crypt can call every cipher
// in the same way.
uint32_t Des3Ecb(const unsigned char* key, const unsigned char*, const unsigned char* in, uint32_t in_len,
                 unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    return CommUtil_3des_ede3_ecb(key, in, in_len, out, out_len, padding, encrypt);
}
uint32_t Aes128Ecb(const unsigned char* key, const unsigned char*, const unsigned char* in, uint32_t in_len,
                   unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    return CommUtil_aes128_ecb(key, in, in_len, out, out_len, padding, encrypt);
}

// Runs one helper and returns its output cut to the reported length. A failing call is recorded
// without stopping the test and yields an empty result, so the caller's comparison fails too and
// never looks at leftover bytes.
Bytes Crypt(CipherFn fn, const Bytes& key, const Bytes& iv, const Bytes& in, int padding, int encrypt) {
    // 16 spare bytes hold the largest padding of either cipher: up to 8 for 3DES, up to 16 for
    // AES.
    Bytes out(in.size() + 16);
    uint32_t len = Size(out);
    // An empty IV becomes a null pointer. The ECB wrappers ignore it, and
    // TripleDesCbcWithoutIvStartsFromZeros relies on it to reach the helper as null.
    const uint32_t ret = fn(key.data(), iv.empty() ? nullptr : iv.data(), in.data(), Size(in), out.data(), &len,
                            padding, encrypt);
    EXPECT_EQ(UTIL_OK, ret);
    out.resize(ret == UTIL_OK ? len : 0);
    return out;
}

// Everything but the name and the helper is hex text, decoded in CipherPublicVectors.
struct VectorCase {
    const char* name;
    CipherFn fn;
    const char* key;
    const char* iv;  // empty for ECB
    const char* plain;
    const char* cipher;
};

// SP 800-67 (TDEA), FIPS-197 C.1 and SP 800-38A F.1.1 / F.2.1 (AES-128).
const VectorCase kVectors[] = {
    {"TDEA SP 800-67", Des3Ecb, "0123456789abcdef23456789abcdef01456789abcdef0123", "",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"AES-128 FIPS-197", Aes128Ecb, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-128-ECB SP 800-38A", Aes128Ecb, "2b7e151628aed2a6abf7158809cf4f3c", "",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
    {"AES-128-CBC SP 800-38A", CommUtil_aes128_cbc, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
};

// Runs each vector in both directions with padding off, which works because every text is made of
// whole blocks: 24 bytes are three DES blocks, 32 bytes two AES blocks.
TEST(CommCryptoFurther, CipherPublicVectors) {
    for (const VectorCase& c : kVectors) {
        SCOPED_TRACE(c.name);
        const Bytes key = FromHex(c.key);
        const Bytes iv = FromHex(c.iv);
        EXPECT_EQ(FromHex(c.cipher), Crypt(c.fn, key, iv, FromHex(c.plain), 0, 1));
        EXPECT_EQ(FromHex(c.plain), Crypt(c.fn, key, iv, FromHex(c.cipher), 0, 0));
    }
}

// Adds the IV length and block size to the helper and its OpenSSL counterpart, since 3DES and AES
// differ in both. An ivLen of 0 marks ECB and leads to an empty IV.
struct Mode {
    const char* name;
    CipherFn fn;
    const EVP_CIPHER* (*evp)();
    size_t keyLen;
    size_t ivLen;
    // Decides which lengths can run without padding: 8 is a whole block for 3DES but is skipped
    // for AES.
    size_t block;
};

const Mode kModes[] = {
    {"DES-EDE3-ECB", Des3Ecb, EVP_des_ede3_ecb, 24, 0, 8},
    {"DES-EDE3-CBC", CommUtil_3des_ede3_cbc, EVP_des_ede3_cbc, 24, 8, 8},
    {"AES-128-ECB", Aes128Ecb, EVP_aes_128_ecb, 16, 0, 16},
    {"AES-128-CBC", CommUtil_aes128_cbc, EVP_aes_128_cbc, 16, 16, 16},
};

TEST(CommCryptoFurther, CiphersMatchOpenSslOnRandomInputs) {
    for (const Mode& mode : kModes) {
        for (int padding = 0; padding <= 1; ++padding) {
            // The lengths lie around both block sizes. 1000 is 125 whole DES blocks but not a
            // whole number of AES blocks, so for AES it runs only with padding.
            for (size_t len : {1u, 7u, 8u, 15u, 16u, 17u, 48u, 1000u}) {
                if (padding == 0 && len % mode.block != 0) {
                    continue;
                }
                SCOPED_TRACE(std::string(mode.name) + " padding " + std::to_string(padding) + " length " +
                             std::to_string(len));
                // Key, IV and plaintext are drawn afresh for each combination, so no case depends
                // on the one before it.
                const Bytes key = Random(mode.keyLen);
                const Bytes iv = Random(mode.ivLen);
                const Bytes plain = Random(len);
                const Bytes cipher = Crypt(mode.fn, key, iv, plain, padding, 1);
                EXPECT_EQ(EvpCrypt(mode.evp(), key, iv, plain, padding, 1), cipher);
                // Decrypts the helper's own output, which the line above has just compared with
                // OpenSSL's. Together they cover both directions.
                EXPECT_EQ(plain, Crypt(mode.fn, key, iv, cipher, padding, 0));
            }
        }
    }
}

// The 3DES CBC helper accepts a null IV and then chains from eight zero bytes. Crypt turns the
// empty Bytes() into that null pointer; both calls must give the same ciphertext.
TEST(CommCryptoFurther, TripleDesCbcWithoutIvStartsFromZeros) {
    const Bytes key = Random(24);
    const Bytes plain = Random(32);
    EXPECT_EQ(Crypt(CommUtil_3des_ede3_cbc, key, Bytes(8, 0), plain, 0, 1),
              Crypt(CommUtil_3des_ede3_cbc, key, Bytes(), plain, 0, 1));
}

// ---- DES retail MAC ------------------------------------------------------------

Bytes Mac(const Bytes& key, const Bytes& iv, const Bytes& data) {
    // The MAC is always one DES block, however long the data, so 8 bytes are enough and must also
    // be the length reported.
    Bytes out(8);
    uint32_t len = 8;
    EXPECT_EQ(UTIL_OK, CommUtil_2des_mac8(key.data(), iv.data(), data.data(), Size(data), out.data(), &len));
    EXPECT_EQ(8u, len);
    return out;
}

// ISO/IEC 9797-1 MAC algorithm 3 step by step: CBC-MAC under K1, then
// decrypt under K2 and encrypt under K3. Single DES is DES-EDE3 with K||K||K.
Bytes ReferenceMac(const Bytes& key, const Bytes& iv, const Bytes& data) {
    // Repeats one 8-byte part of the key three times; part 1 takes bytes 8 to 15. Under such a key
    // the middle decryption of EDE undoes the first encryption, which leaves a single DES
    // encryption.
    auto single = [&](size_t part) {
        Bytes k;
        for (int i = 0; i < 3; ++i) {
            k.insert(k.end(), key.begin() + part * 8, key.begin() + part * 8 + 8);
        }
        return k;
    };
    // Runs without padding, so data must be one or more whole blocks. The last 8 bytes taken below
    // would not exist for empty data.
    const Bytes chain = EvpCrypt(EVP_des_ede3_cbc(), single(0), iv, data, 0, 1);
    // In CBC each block depends on all blocks before it, so the last one alone is the CBC-MAC of
    // the whole message.
    const Bytes last(chain.end() - 8, chain.end());
    // A single block in ECB mode, so no IV takes part in this step or the next.
    const Bytes middle = EvpCrypt(EVP_des_ede3_ecb(), single(1), Bytes(), last, 0, 0);
    return EvpCrypt(EVP_des_ede3_ecb(), single(2), Bytes(), middle, 0, 1);
}

// With K1 = K2 = K3 and a zero IV, one block's MAC is its single-DES
// encryption: the classic DES vector.
TEST(CommCryptoFurther, MacOfOneBlockUnderOneKeyIsDes) {
    const Bytes k = FromHex("133457799bbcdff1");
    Bytes key;
    // The 8-byte key is laid down three times to fill the 24 bytes the MAC helper reads. The
    // decryption under K2 then cancels the encryption under K1, and the one under K3 restores it.
    for (int i = 0; i < 3; ++i) {
        key.insert(key.end(), k.begin(), k.end());
    }
    EXPECT_EQ(FromHex("85e813540f0ab405"), Mac(key, Bytes(8, 0), FromHex("0123456789abcdef")));
}

// Compares the helper with ReferenceMac for a single block, where no chaining takes place, and for
// 2, 8 and 101 blocks.
TEST(CommCryptoFurther, MacMatchesStepsOnRandomInputs) {
    for (size_t len : {8u, 16u, 64u, 808u}) {
        SCOPED_TRACE(len);
        const Bytes key = Random(24);
        const Bytes iv = Random(8);
        const Bytes data = Random(len);
        EXPECT_EQ(ReferenceMac(key, iv, data), Mac(key, iv, data));
    }
}

// 12 bytes are one block and a half. The MAC helper adds no padding of its own, so a caller must
// pad the message first; here the final step has to fail.
TEST(CommCryptoFurther, MacOfPartialBlockFailsFinalStep) {
    const Bytes key = Random(24);
    const Bytes iv(8, 0);
    const Bytes data(12, 0x21);
    Bytes out(8);
    uint32_t len = 8;
    EXPECT_EQ(UTIL_CRYPTO_FINAL_FAIL, CommUtil_2des_mac8(key.data(), iv.data(), data.data(), 12, out.data(), &len));
}

// ---- digests and HMACs -----------------------------------------------------------

using DigestFn = uint32_t (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t*);

// 64 bytes fit the largest digest used here, SHA-512; shorter ones are cut to the length reported,
// so a comparison covers the size too.
Bytes Digest(DigestFn fn, const Bytes& data) {
    Bytes out(64);
    uint32_t len = Size(out);
    EXPECT_EQ(UTIL_OK, fn(data.data(), Size(data), out.data(), &len));
    out.resize(len);
    return out;
}

TEST(CommCryptoFurther, DigestPublicVectors) {
    struct Case {
        const char* name;
        DigestFn fn;
        std::string text;
        const char* digest;
    };
    // The 64-byte SM3 message fills one block exactly, which pushes the padding and length field
    // into a second block. The "abc" cases fit in one block with their padding.
    const Case cases[] = {
        {"SHA-512 abc", CommUtil_sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
         "643ce80e2a9ac94fa54ca49f"},
        {"RIPEMD-160 abc", CommUtil_ripemd160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"RIPEMD-160 message digest", CommUtil_ripemd160, "message digest",
         "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"SM3 abc", CommUtil_sm3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {"SM3 abcd x16", CommUtil_sm3,
         "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
         "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromHex(c.digest), Digest(c.fn, FromText(c.text)));
    }
}

TEST(CommCryptoFurther, DigestsMatchOpenSslOnRandomInputs) {
    const std::pair<DigestFn, const EVP_MD* (*)()> pairs[] = {
        {CommUtil_sha512, EVP_sha512}, {CommUtil_ripemd160, EVP_ripemd160}, {CommUtil_sm3, EVP_sm3}};
    for (const auto& [fn, md] : pairs) {
        // 55 is the longest message that fits one 64-byte block with its padding: 55 + 1 + 8 = 64.
        // 64 fills that block exactly, 129 is one byte past a 128-byte SHA-512 block, and 5000
        // covers many blocks.
        for (size_t len : {1u, 55u, 64u, 129u, 5000u}) {
            const Bytes data = Random(len);
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int expectedLen = 0;
            ASSERT_EQ(1, EVP_Digest(data.data(), data.size(), expected, &expectedLen, md(), nullptr));
            // Names the digest in the message, as the loop sets no trace.
            EXPECT_EQ(Bytes(expected, expected + expectedLen), Digest(fn, data)) << EVP_MD_get0_name(md());
        }
    }
}

using HmacFn = uint32_t (*)(const unsigned char*, uint32_t, const unsigned char*, uint32_t, unsigned char*,
                            uint32_t*);

// Passes an empty key as a null pointer with length 0, which the HMAC helpers must accept. A null
// key with a non-zero length is a different case and is refused.
Bytes Hmac(HmacFn fn, const Bytes& key, const Bytes& data) {
    Bytes out(64);
    uint32_t len = Size(out);
    EXPECT_EQ(UTIL_OK, fn(key.empty() ? nullptr : key.data(), Size(key), data.data(), Size(data), out.data(), &len));
    out.resize(len);
    return out;
}

// RFC 2202 (HMAC-SHA1) and RFC 4231 (HMAC-SHA-256 and -512), cases 1, 2 and 6.
TEST(CommCryptoFurther, HmacPublicVectors) {
    const Bytes key1(20, 0x0b);
    const Bytes data1 = FromText("Hi There");
    const Bytes key2 = FromText("Jefe");
    const Bytes data2 = FromText("what do ya want for nothing?");
    // 131 bytes exceed the 64-byte block of SHA-256, so HMAC must hash the key before using it.
    const Bytes key6(131, 0xaa);
    const Bytes data6 = FromText("Test Using Larger Than Block-Size Key - Hash Key First");
    struct Case {
        const char* name;
        HmacFn fn;
        // References to the locals above, so the keys and messages must be declared before the
        // table and outlive it.
        const Bytes& key;
        const Bytes& data;
        const char* mac;
    };
    const Case cases[] = {
        {"SHA1 1", CommUtil_hmac_sha1, key1, data1, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"SHA1 2", CommUtil_hmac_sha1, key2, data2, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"SHA256 1", CommUtil_hmac_sha256, key1, data1,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"SHA256 2", CommUtil_hmac_sha256, key2, data2,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"SHA256 6", CommUtil_hmac_sha256, key6, data6,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"SHA512 1", CommUtil_hmac_sha512, key1, data1,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914e"
         "eb61f1702e696c203a126854"},
        {"SHA512 2", CommUtil_hmac_sha512, key2, data2,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a3"
         "4d4a6b4b636e070a38bce737"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromHex(c.mac), Hmac(c.fn, c.key, c.data));
    }
}

TEST(CommCryptoFurther, HmacsMatchOpenSslOnRandomInputs) {
    const std::pair<HmacFn, const EVP_MD* (*)()> pairs[] = {
        {CommUtil_hmac_sha1, EVP_sha1}, {CommUtil_hmac_sha256, EVP_sha256}, {CommUtil_hmac_sha512, EVP_sha512}};
    for (const auto& [fn, md] : pairs) {
        // Covers an empty key, a very short one, one that fills a 64-byte block but only half of
        // SHA-512's 128, and one longer than both blocks, which has to be hashed first.
        for (size_t keyLen : {0u, 1u, 64u, 200u}) {
            const Bytes key = Random(keyLen);
            // The data length moves with the key length, from 100 to 300 bytes, and is never 0,
            // since the HMAC helpers refuse empty data.
            const Bytes data = Random(100 + keyLen);
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int expectedLen = 0;
            // OpenSSL's HMAC interface can take a null key to mean that an earlier key is kept. An
            // empty key is therefore given as a valid pointer with length 0, while the helper
            // under test gets null for the same key and must reach the same result.
            static const unsigned char kNoKey = 0;
            ASSERT_NE(nullptr, HMAC(md(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
                                    data.data(), data.size(), expected, &expectedLen));
            EXPECT_EQ(Bytes(expected, expected + expectedLen), Hmac(fn, key, data))
                << EVP_MD_get0_name(md()) << " key " << keyLen;
        }
    }
}

}  // namespace
