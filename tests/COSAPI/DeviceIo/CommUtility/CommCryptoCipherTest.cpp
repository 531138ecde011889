// Block ciphers and digests: public vectors, and every mode checked against
// OpenSSL's EVP called directly with the same key and IV.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CryptoTestBytes.h"
#include "DeviceIo/CommUtility/CommCrypto.h"

namespace {

using cryptotest::Bytes;
using cryptotest::EvpCrypt;
using cryptotest::FromHex;

// Builds a repeatable byte pattern with no randomness: byte i is start + 7 * i, cut to 8 bits by
// the cast, so Sequence(4, 3) is 3, 10, 17, 24. Since 7 is odd the pattern repeats only after 256
// bytes, so neighbouring cipher blocks differ and a swapped or repeated block shows up in a
// comparison.
Bytes Sequence(size_t n, unsigned char start = 0) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>(start + i * 7);
    }
    return out;
}

using CipherFn = uint32_t (*)(const unsigned char*, const unsigned char*, const unsigned char*, uint32_t,
                              unsigned char*, uint32_t*, int, int);

// The ECB helpers take no IV; give them the common shape for the tables.
uint32_t AesEcb(const unsigned char* key, const unsigned char*, const unsigned char* in, uint32_t in_len,
                unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    // The unnamed IV parameter is dropped here, so table rows may pass any pointer in that place,
    // null included.
    return CommUtil_aes256_ecb(key, in, in_len, out, out_len, padding, encrypt);
}
uint32_t Sm4Ecb(const unsigned char* key, const unsigned char*, const unsigned char* in, uint32_t in_len,
                unsigned char* out, uint32_t* out_len, int padding, int encrypt) {
    return CommUtil_sm4_ecb(key, in, in_len, out, out_len, padding, encrypt);
}

// Pairs one helper with the OpenSSL cipher it must agree with. ModesMatchOpenSsl builds a key of
// keyLen bytes and feeds the same inputs to both.
struct Mode {
    const char* name;
    CipherFn helper;
    // Holds the getter and not its result, so OpenSSL is first called when a test runs and not
    // while the table is set up.
    const EVP_CIPHER* (*evp)();
    size_t keyLen;
    bool blockMode;  // ECB and CBC: whole blocks without padding
};

// The CFB row is paired with the 128-bit feedback variant; the variants with shorter feedback give
// different bytes after the start. The stream modes have blockMode false because they accept a
// partial last block.
const Mode kModes[] = {
    {"AES-256-ECB", AesEcb, EVP_aes_256_ecb, 32, true},
    {"AES-256-CBC", CommUtil_aes256_cbc, EVP_aes_256_cbc, 32, true},
    {"SM4-ECB", Sm4Ecb, EVP_sm4_ecb, 16, true},
    {"SM4-CBC", CommUtil_sm4_cbc, EVP_sm4_cbc, 16, true},
    {"SM4-OFB", CommUtil_sm4_ofb, EVP_sm4_ofb, 16, false},
    {"SM4-CFB", CommUtil_sm4_cfb, EVP_sm4_cfb128, 16, false},
};

TEST(CommCryptoCipher, Aes256EcbPublicVector) {
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const Bytes cipher = FromHex("8ea2b7ca516745bfeafc49904b496089");
    Bytes out(16);
    // In and out value: the capacity of out before the call, the number of bytes written after it.
    uint32_t outLen = 16;
    // The last two arguments are padding and encrypt. Padding must be off: with it, a full 16-byte
    // block would grow to 32 bytes and not fit in out.
    ASSERT_EQ(UTIL_OK, CommUtil_aes256_ecb(key.data(), plain.data(), 16, out.data(), &outLen, 0, 1));
    EXPECT_EQ(16u, outLen);
    EXPECT_EQ(cipher, out);
    outLen = 16;
    ASSERT_EQ(UTIL_OK, CommUtil_aes256_ecb(key.data(), cipher.data(), 16, out.data(), &outLen, 0, 0));
    EXPECT_EQ(plain, out);
}

// The published vector encrypts the key under itself, which is why key is passed twice and why
// decryption must give key back.
TEST(CommCryptoCipher, Sm4EcbPublicVector) {
    const Bytes key = FromHex("0123456789abcdeffedcba9876543210");
    const Bytes cipher = FromHex("681edf34d206965e86b3e94f536e4246");
    Bytes out(16);
    uint32_t outLen = 16;
    ASSERT_EQ(UTIL_OK, CommUtil_sm4_ecb(key.data(), key.data(), 16, out.data(), &outLen, 0, 1));
    EXPECT_EQ(16u, outLen);
    EXPECT_EQ(cipher, out);
    outLen = 16;
    ASSERT_EQ(UTIL_OK, CommUtil_sm4_ecb(key.data(), cipher.data(), 16, out.data(), &outLen, 0, 0));
    EXPECT_EQ(key, out);
}

// Every mode, both directions, with and without padding, for lengths around
// the block size, against OpenSSL itself.
TEST(CommCryptoCipher, ModesMatchOpenSsl) {
    // 1 and 15 fall short of a block, 16 and 32 are whole blocks, 17 runs one byte over, 100
    // leaves 4 bytes over, and 4096 covers a long run of 256 blocks.
    const size_t lengths[] = {1, 15, 16, 17, 32, 100, 4096};
    for (const Mode& mode : kModes) {
        // Key and IV start from different values, so a helper that mixed up the two pointers would
        // not match.
        const Bytes key = Sequence(mode.keyLen, 3);
        const Bytes iv = Sequence(16, 0x51);
        for (int padding = 0; padding <= 1; ++padding) {
            for (size_t len : lengths) {
                // ECB and CBC without padding can only finish on whole blocks, so 1, 15, 17 and
                // 100 are left out for them. OFB and CFB run with every length.
                if (mode.blockMode && padding == 0 && len % 16 != 0) {
                    continue;
                }
                SCOPED_TRACE(std::string(mode.name) + " padding " + std::to_string(padding) + " length " +
                             std::to_string(len));
                // The start value follows the length, so the cases don't all share one prefix;
                // 4096 wraps to a start of 0.
                const Bytes plain = Sequence(len, static_cast<unsigned char>(len));
                const Bytes expected = EvpCrypt(mode.evp(), key, iv, plain, padding, 1);

                // PKCS#7 padding adds 1 to 16 bytes, so 16 spare bytes are enough for each case:
                // length 16 becomes 32, length 17 becomes 32 as well.
                Bytes out(len + 16);
                uint32_t outLen = static_cast<uint32_t>(out.size());
                ASSERT_EQ(UTIL_OK, mode.helper(key.data(), iv.data(), plain.data(), static_cast<uint32_t>(len),
                                               out.data(), &outLen, padding, 1));
                // Cutting the buffer to the reported length makes the comparison below check the
                // length as well as the bytes.
                out.resize(outLen);
                EXPECT_EQ(expected, out);

                // Decryption gets the ciphertext length as its capacity, even where the padded
                // plaintext is shorter: for length 17 the buffer has 32 bytes and backLen must
                // come back as 17.
                Bytes back(out.size());
                uint32_t backLen = static_cast<uint32_t>(back.size());
                // The input is OpenSSL's ciphertext and not the helper's own, so an error made the
                // same way in both directions can't cancel itself out.
                ASSERT_EQ(UTIL_OK, mode.helper(key.data(), iv.data(), expected.data(),
                                               static_cast<uint32_t>(expected.size()), back.data(), &backLen,
                                               padding, 0));
                back.resize(backLen);
                EXPECT_EQ(plain, back);
                EXPECT_EQ(EvpCrypt(mode.evp(), key, iv, expected, padding, 0), back);
            }
        }
    }
}

// 20 bytes are one whole block and 4 bytes over. With padding off the error comes from the final
// step, and the 64-byte buffer rules out a capacity refusal as the cause.
TEST(CommCryptoCipher, UnpaddedPartialBlockFailsFinalStep) {
    const Bytes key(32, 0x11);
    const Bytes in(20, 0x22);
    Bytes out(64);
    uint32_t outLen = static_cast<uint32_t>(out.size());
    EXPECT_EQ(UTIL_CRYPTO_FINAL_FAIL, CommUtil_aes256_ecb(key.data(), in.data(), 20, out.data(), &outLen, 0, 1));
    outLen = static_cast<uint32_t>(out.size());
    // The same input with padding on is accepted: 12 padding bytes fill the second block, which
    // gives 32.
    ASSERT_EQ(UTIL_OK, CommUtil_aes256_ecb(key.data(), in.data(), 20, out.data(), &outLen, 1, 1));
    EXPECT_EQ(32u, outLen);
}

// Encrypts one block with padding off, then decrypts it with padding on. The recovered block ends
// in 0x55, which is 85 and so no valid PKCS#7 count for a 16-byte block, and the final step must
// report it.
TEST(CommCryptoCipher, BadPaddingOnDecryptFailsFinalStep) {
    const Bytes key(16, 0x33);
    const Bytes iv(16, 0x44);
    const Bytes plain(16, 0x55);
    // A block encrypted without padding does not end in valid PKCS#7 padding.
    Bytes cipher(16);
    uint32_t len = 16;
    ASSERT_EQ(UTIL_OK, CommUtil_sm4_cbc(key.data(), iv.data(), plain.data(), 16, cipher.data(), &len, 0, 1));
    Bytes out(16);
    len = 16;
    EXPECT_EQ(UTIL_CRYPTO_FINAL_FAIL,
              CommUtil_sm4_cbc(key.data(), iv.data(), cipher.data(), 16, out.data(), &len, 1, 0));
}

// The output never runs past the capacity given in out_len: each case sits
// in a heap buffer of exactly that capacity, so an overrun trips the sanitizer.
TEST(CommCryptoCipher, ShortCapacityIsRefused) {
    struct Case {
        const char* name;
        CipherFn fn;
        uint32_t inLen;
        int padding;
        int encrypt;
        // The capacity the helper asks for, which is also what it must store in out_len when it
        // refuses.
        uint32_t needed;
    };
    // Padded encryption rounds up to the next whole block, so 16 and 20 both need 32 and 31 needs
    // 32. Padded decryption of 32 bytes also asks for 32, although the plaintext would be shorter.
    // The stream modes need just the input length, even with the padding flag set.
    const Case cases[] = {
        {"AES-ECB pad enc 16", AesEcb, 16, 1, 1, 32},
        {"AES-ECB pad enc 20", AesEcb, 20, 1, 1, 32},
        {"AES-CBC raw enc", CommUtil_aes256_cbc, 32, 0, 1, 32},
        {"SM4-CBC pad enc 31", CommUtil_sm4_cbc, 31, 1, 1, 32},
        {"SM4-CBC pad dec", CommUtil_sm4_cbc, 32, 1, 0, 32},
        {"SM4-OFB pad enc", CommUtil_sm4_ofb, 5, 1, 1, 5},
        {"SM4-CFB raw dec", CommUtil_sm4_cfb, 7, 0, 0, 7},
    };
    // One 32-byte key serves every row; the SM4 modes need only 16 bytes of it.
    const Bytes key(32, 0x66);
    const Bytes iv(16, 0x77);
    const Bytes in(64, 0x88);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte too few is the tightest case: 31 where 32 are needed, 4 where 5 are. The padded
        // decrypt row has no valid ciphertext, so its expected code also shows that capacity is
        // checked before padding.
        uint32_t outLen = c.needed - 1;
        std::unique_ptr<unsigned char[]> out(new unsigned char[outLen]);
        EXPECT_EQ(UTIL_BUFFER_TOO_SMALL,
                  c.fn(key.data(), iv.data(), in.data(), c.inLen, out.get(), &outLen, c.padding, c.encrypt));
        EXPECT_EQ(c.needed, outLen);
    }
}

// Each row spoils one argument and keeps the others usable, so the refusal can be traced to that
// argument. The null IV in the AesEcb and Sm4Ecb rows is not a fault, because those wrappers
// ignore it.
TEST(CommCryptoCipher, ArgumentRefusals) {
    const Bytes key(32, 1);
    const Bytes iv(16, 2);
    const Bytes in(16, 3);
    Bytes out(32);
    struct Case {
        const char* name;
        CipherFn fn;
        const unsigned char* key;
        const unsigned char* iv;
        const unsigned char* in;
        uint32_t inLen;
        unsigned char* out;
        // A flag and not a pointer, because outLen is created anew inside the loop; false passes
        // null.
        bool outLen;
    };
    // In the last row 0xFFFFFFF0 is a multiple of 16 but larger than the int lengths that EVP
    // takes. It must be refused before any input is read, as in holds just 16 bytes, and as a bad
    // argument although the capacity of 32 is too small as well.
    const Case cases[] = {
        {"null key", CommUtil_sm4_cbc, nullptr, iv.data(), in.data(), 16, out.data(), true},
        {"null iv", CommUtil_sm4_cbc, key.data(), nullptr, in.data(), 16, out.data(), true},
        {"null iv aes", CommUtil_aes256_cbc, key.data(), nullptr, in.data(), 16, out.data(), true},
        {"null iv ofb", CommUtil_sm4_ofb, key.data(), nullptr, in.data(), 16, out.data(), true},
        {"null iv cfb", CommUtil_sm4_cfb, key.data(), nullptr, in.data(), 16, out.data(), true},
        {"null in", AesEcb, key.data(), nullptr, nullptr, 16, out.data(), true},
        {"zero length", Sm4Ecb, key.data(), nullptr, in.data(), 0, out.data(), true},
        {"null out", AesEcb, key.data(), nullptr, in.data(), 16, nullptr, true},
        {"null out_len", Sm4Ecb, key.data(), nullptr, in.data(), 16, out.data(), false},
        {"length past int", Sm4Ecb, key.data(), nullptr, in.data(), 0xFFFFFFF0u, out.data(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t outLen = static_cast<uint32_t>(out.size());
        EXPECT_EQ(UTIL_ARGUMENTBAD, c.fn(c.key, c.iv, c.in, c.inLen, c.out, c.outLen ? &outLen : nullptr, 0, 1));
    }
}

using DigestFn = uint32_t (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t*);

// The expected digests are hex text. Their decoded length also tells the tests how large the
// digest is.
struct DigestCase {
    const char* name;
    DigestFn fn;
    const char* abc;
    const char* empty;
};

// The order matters: InputAndOutputMayShareABuffer takes the SHA-256 value from index 1.
const DigestCase kDigests[] = {
    {"SHA-1", CommUtil_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA-256", CommUtil_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
};

TEST(CommCryptoDigest, AbcVectorsAndBufferConvention) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(c.name);
        const Bytes expected = FromHex(c.abc);
        // Two hex digits make one byte, so 40 digits give 20 for SHA-1 and 64 give 32 for SHA-256.
        const uint32_t size = static_cast<uint32_t>(expected.size());

        // A null output is a question for the size and succeeds even with a capacity of 0.
        uint32_t outLen = 0;
        ASSERT_EQ(UTIL_OK, c.fn(abc, 3, nullptr, &outLen));
        EXPECT_EQ(size, outLen);

        Bytes out(size);
        outLen = size - 1;
        EXPECT_EQ(UTIL_BUFFER_TOO_SMALL, c.fn(abc, 3, out.data(), &outLen));
        // Unlike the cipher helpers, a digest helper leaves out_len as it was when it refuses a
        // short buffer, so a caller has to ask for the size with a null output.
        EXPECT_EQ(size - 1, outLen);

        // With room to spare, the helper must lower outLen from 100 to the digest size.
        outLen = 100;
        Bytes big(100);
        ASSERT_EQ(UTIL_OK, c.fn(abc, 3, big.data(), &outLen));
        EXPECT_EQ(size, outLen);
        EXPECT_EQ(expected, Bytes(big.begin(), big.begin() + size));

        EXPECT_EQ(UTIL_ARGUMENTBAD, c.fn(abc, 3, out.data(), nullptr));
        // outLen still holds the digest size from the successful call, so only the null input with
        // a non-zero length can cause this refusal.
        EXPECT_EQ(UTIL_ARGUMENTBAD, c.fn(nullptr, 3, out.data(), &outLen));
    }
}

// An empty input (no data pointer needed) gives the digest of nothing.
TEST(CommCryptoDigest, EmptyInput) {
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(c.name);
        const Bytes expected = FromHex(c.empty);
        Bytes out(expected.size());
        uint32_t outLen = static_cast<uint32_t>(out.size());
        ASSERT_EQ(UTIL_OK, c.fn(nullptr, 0, out.data(), &outLen));
        EXPECT_EQ(expected, out);
    }
}

// The message sits in the first 3 bytes of the buffer that receives the 32-byte digest, so the
// helper must have finished reading its input before it writes.
TEST(CommCryptoDigest, InputAndOutputMayShareABuffer) {
    Bytes buffer(32, 0);
    buffer[0] = 'a';
    buffer[1] = 'b';
    buffer[2] = 'c';
    uint32_t outLen = 32;
    ASSERT_EQ(UTIL_OK, CommUtil_sha256(buffer.data(), 3, buffer.data(), &outLen));
    EXPECT_EQ(FromHex(kDigests[1].abc), buffer);
}

// 100000 bytes are 1562 blocks of 64 bytes and 32 bytes over, so many blocks and a partial tail
// are both hashed.
TEST(CommCryptoDigest, LongInputMatchesOpenSsl) {
    const Bytes data = Sequence(100000, 9);
    unsigned char expected[32];
    unsigned int expectedLen = 0;
    ASSERT_EQ(1, EVP_Digest(data.data(), data.size(), expected, &expectedLen, EVP_sha256(), nullptr));
    Bytes out(32);
    uint32_t outLen = 32;
    ASSERT_EQ(UTIL_OK, CommUtil_sha256(data.data(), static_cast<uint32_t>(data.size()), out.data(), &outLen));
    EXPECT_EQ(Bytes(expected, expected + 32), out);
}

}  // namespace
