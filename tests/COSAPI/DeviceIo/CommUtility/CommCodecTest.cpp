// PBKDF2 over the HMAC helpers, Base64 and the library's own Keccak: RFC 6070
// and RFC 4648 vectors, published Keccak values, and OpenSSL on random inputs
// (its PBKDF2, its Base64, and its SHA-3 built on the same permutation).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "CryptoTestBytes.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/CommKeccak.h"

namespace {

using cryptotest::Bytes;
using cryptotest::FromHex;
using cryptotest::FromText;
using cryptotest::Random;
using cryptotest::Size;

// ---- PBKDF2 ----------------------------------------------------------------------

Bytes Pbkdf2(CommUtil_PRF prf, uint32_t prfLen, const Bytes& password, const Bytes& salt, uint32_t iterations,
             uint32_t keyBits, uint32_t capacity) {
    // The filler shows which bytes the derivation left alone; the test of the last block relies on
    // this value.
    Bytes out(capacity, 0xEE);
    uint32_t len = capacity;
    EXPECT_EQ(UTIL_OK, CommUtil_pbkdf2(prf, prfLen, password.data(), Size(password),
                                       salt.empty() ? nullptr : salt.data(), Size(salt), iterations, keyBits,
                                       out.data(), &len));
    // The length comes back as the whole capacity even when fewer bytes were derived. For 160 bits
    // into 30 bytes it is 30 although only 20 were written, so a caller cannot learn the key size
    // from it.
    EXPECT_EQ(capacity, len);
    return out;
}

// RFC 6070 with HMAC-SHA1 as the PRF.
TEST(CommCodecPbkdf2, Rfc6070Vectors) {
    struct Case {
        const char* password;
        const char* salt;
        uint32_t iterations;
        uint32_t bytes;
        const char* key;
    };
    const Case cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The function takes the key size in bits, hence the factor 8. The 25-byte row asks for
        // 200 bits, which is one full SHA-1 block of 20 bytes and 5 bytes of a second.
        EXPECT_EQ(FromHex(c.key), Pbkdf2(CommUtil_hmac_sha1, 20, FromText(c.password), FromText(c.salt),
                                         c.iterations, c.bytes * 8, c.bytes));
    }
    // The salt with a NUL inside.
    const Bytes password = {'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'};
    // Password and salt are listed byte by byte because a C string would end at the zero; they
    // count nine and five bytes.
    const Bytes salt = {'s', 'a', 0, 'l', 't'};
    EXPECT_EQ(FromHex("56fa6aa75548099dcc37d7f03425e0c3"),
              Pbkdf2(CommUtil_hmac_sha1, 20, password, salt, 4096, 128, 16));
}

// OpenSSL takes the key length in bytes, so callers multiply by 8 only for the library's own
// function.
Bytes ReferencePbkdf2(const EVP_MD* md, const Bytes& password, const Bytes& salt, int iterations, size_t len) {
    Bytes out(len);
    EXPECT_EQ(1, PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                   salt.data(), static_cast<int>(salt.size()), iterations, md,
                                   static_cast<int>(len), out.data()));
    return out;
}

TEST(CommCodecPbkdf2, MatchesOpenSslAcrossBlocks) {
    // The number must be the digest size of the hash beside it, because the derivation advances by
    // that many bytes for each block.
    const std::tuple<CommUtil_PRF, uint32_t, const EVP_MD* (*)()> prfs[] = {
        {CommUtil_hmac_sha1, 20, EVP_sha1}, {CommUtil_hmac_sha256, 32, EVP_sha256},
        {CommUtil_hmac_sha512, 64, EVP_sha512}};
    for (const auto& [prf, prfLen, md] : prfs) {
        // The sizes sit on and around block ends: 20 and 32 fill one SHA-1 or SHA-256 block, and
        // 33 needs one byte of a second SHA-256 block. 100 takes five blocks of SHA-1, four of
        // SHA-256 or two of SHA-512, the last one cut for the latter two.
        for (uint32_t bytes : {1u, 20u, 32u, 33u, 100u}) {
            SCOPED_TRACE(std::to_string(prfLen) + " " + std::to_string(bytes));
            const Bytes password = Random(12);
            // Gives salts of 1, 3, 15, 16 and 15 bytes, so the salt length varies without a second
            // loop.
            const Bytes salt = Random(bytes % 17);
            EXPECT_EQ(ReferencePbkdf2(md(), password, salt, 3, bytes),
                      Pbkdf2(prf, prfLen, password, salt, 3, bytes * 8, bytes));
        }
    }
}

// The derived stream fills the capacity up to the end of the last block.
TEST(CommCodecPbkdf2, LastBlockIsCutAtTheBufferEnd) {
    const Bytes password = FromText("password");
    const Bytes salt = FromText("salt");
    // Forty bytes are two whole SHA-1 blocks. The blocks do not depend on the requested length, so
    // a shorter result must equal the start of this stream.
    const Bytes stream = ReferencePbkdf2(EVP_sha1(), password, salt, 2, 40);
    // 161 bits need 21 bytes, two blocks: a 30-byte buffer takes the second
    // cut at 10 bytes, a 40-byte one both whole.
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 30), Pbkdf2(CommUtil_hmac_sha1, 20, password, salt, 2, 161, 30));
    EXPECT_EQ(stream, Pbkdf2(CommUtil_hmac_sha1, 20, password, salt, 2, 161, 40));
    // 160 bits are one block: the rest of a larger buffer is left alone.
    Bytes expected(stream.begin(), stream.begin() + 20);
    // The ten added bytes equal the filler that Pbkdf2 puts into its buffer, so a write past the
    // first block would show up as a difference.
    expected.resize(30, 0xEE);
    EXPECT_EQ(expected, Pbkdf2(CommUtil_hmac_sha1, 20, password, salt, 2, 160, 30));
}

// Fails without touching its output or length. Its code differs from the argument and buffer
// errors, so seeing it again proves that the derivation passes on the PRF's result.
uint32_t FailingPrf(const unsigned char*, uint32_t, const unsigned char*, uint32_t, unsigned char*, uint32_t*) {
    return UTIL_CRYPTO_INIT_FAIL;
}

TEST(CommCodecPbkdf2, PrfFailuresEndTheCall) {
    const Bytes password = FromText("pw");
    Bytes out(32);
    uint32_t len = 32;
    EXPECT_EQ(UTIL_CRYPTO_INIT_FAIL,
              CommUtil_pbkdf2(FailingPrf, 20, password.data(), 2, nullptr, 0, 1, 256, out.data(), &len));
    // A PRF length above what the function gives would leave bytes unset.
    EXPECT_EQ(UTIL_ARGUMENTBAD, CommUtil_pbkdf2(CommUtil_hmac_sha1, 32, password.data(), 2, nullptr, 0, 1, 256, out.data(), &len));
    // One below it: the HMAC refuses the short buffer, and its code comes back.
    EXPECT_EQ(UTIL_BUFFER_TOO_SMALL,
              CommUtil_pbkdf2(CommUtil_hmac_sha1, 16, password.data(), 2, nullptr, 0, 1, 256, out.data(), &len));
}

// ---- Base64 ----------------------------------------------------------------------

std::string Encode(const Bytes& data) {
    // A null output asks for the size, which includes the terminating NUL; the second call then
    // receives exactly that much room.
    uint32_t len = 0;
    EXPECT_EQ(UTIL_OK, CommUtil_EncodeBase64(data.data(), Size(data), nullptr, &len));
    // Filled with 'X' so that the NUL found at the end must come from the encoder.
    std::string out(len, 'X');
    EXPECT_EQ(UTIL_OK, CommUtil_EncodeBase64(data.data(), Size(data), out.data(), &len));
    EXPECT_EQ(out.size(), len);
    EXPECT_EQ('\0', out.back());
    // Takes off the terminator, so callers compare text alone.
    out.pop_back();
    return out;
}

Bytes Decode(const std::string& text) {
    uint32_t len = 0;
    EXPECT_EQ(UTIL_OK, CommUtil_DecodeBase64(text.data(), static_cast<uint32_t>(text.size()), nullptr, &len));
    // The size query has to be exact and account for padding: "Zg==" gives 1. An upper bound of
    // three bytes for four characters would leave surplus bytes and break the comparisons.
    Bytes out(len);
    EXPECT_EQ(UTIL_OK,
              CommUtil_DecodeBase64(text.data(), static_cast<uint32_t>(text.size()), out.data(), &len));
    EXPECT_EQ(out.size(), len);
    return out;
}

TEST(CommCodecBase64, Rfc4648Vectors) {
    // One to six letters go twice through the three possible remainders: one byte left over ends
    // in "==", two end in "=", and a full group of three has no padding.
    const std::pair<const char*, const char*> cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, text] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(text, Encode(FromText(plain)));
        EXPECT_EQ(FromText(plain), Decode(text));
    }
    // One zero byte: four characters and the terminator.
    const unsigned char zero = 0;
    // The smallest buffer that fits, four characters and the NUL, so a capacity check that asks
    // for more would fail here.
    char out[5];
    uint32_t len = sizeof(out);
    ASSERT_EQ(UTIL_OK, CommUtil_EncodeBase64(&zero, 1, out, &len));
    EXPECT_EQ(5u, len);
    EXPECT_STREQ("AA==", out);
    EXPECT_EQ(Bytes{0}, Decode("AA=="));
}

// Long inputs stay on one line, and match OpenSSL's encoder with its line
// breaks taken out.
TEST(CommCodecBase64, OneLineAndRoundTripOnRandomInputs) {
    // 48 bytes encode to exactly 64 characters, the usual line length, so 47, 48 and 49 surround
    // the place where a line break would first appear. The two long inputs leave remainders of 1
    // and 2 bytes.
    for (size_t len : {47u, 48u, 49u, 1000u, 4097u}) {
        SCOPED_TRACE(len);
        const Bytes data = Random(len);
        const std::string text = Encode(data);
        EXPECT_EQ(std::string::npos, text.find('\n'));
        // Each started group of three bytes gives four characters, plus one for the NUL that
        // EVP_EncodeBlock writes but does not count: 49 bytes make 17 groups, so 68 characters in
        // a buffer of 69.
        std::string expected((len + 2) / 3 * 4 + 1, '\0');
        ASSERT_EQ(static_cast<int>(expected.size() - 1),
                  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(),
                                  static_cast<int>(len)));
        expected.pop_back();
        EXPECT_EQ(expected, text);
        EXPECT_EQ(data, Decode(text));
        // OpenSSL's own line-broken text decodes the same.
        std::string broken;
        // Puts a newline after each 64 characters and also after the last piece. The size query
        // inside Decode must leave the newlines out of its count too.
        for (size_t i = 0; i < text.size(); i += 64) {
            broken += text.substr(i, 64) + "\n";
        }
        EXPECT_EQ(data, Decode(broken));
    }
}

TEST(CommCodecBase64, RefusedTextsFail) {
    // Each text breaks another rule: a foreign character after a complete group, a fifth character
    // that starts an incomplete group, a single character before padding, which carries just 6
    // bits, and characters outside the alphabet.
    for (const char* text : {"Zm9v!", "Zm9vY", "Z===", "@@@@"}) {
        SCOPED_TRACE(text);
        // Larger than any of these texts could decode to, so lack of room cannot be the reason for
        // the failure.
        Bytes out(16);
        uint32_t len = Size(out);
        EXPECT_EQ(UTIL_CRYPTO_FAIL,
                  CommUtil_DecodeBase64(text, static_cast<uint32_t>(std::strlen(text)), out.data(), &len));
    }
}

// ---- Keccak ----------------------------------------------------------------------

Bytes Keccak(void (*init)(void*), size_t size, const Bytes& data, size_t chunk) {
    sha3_context ctx;
    init(&ctx);
    // Empty data skips the loop, so the digest is finalised straight after the initialisation. The
    // chunk must not be 0, or the loop would make no progress.
    for (size_t at = 0; at < data.size(); at += chunk) {
        sha3_Update(&ctx, data.data() + at, std::min(chunk, data.size() - at));
    }
    const auto* state = static_cast<const unsigned char*>(sha3_Finalize(&ctx));
    // The digest is copied while the context is still alive. The size must match the init function
    // used, since nothing here checks one against the other.
    return Bytes(state, state + size);
}

// Keccak of the original submission, as Ethereum uses it.
TEST(CommCodecKeccak, PublishedVectors) {
    struct Case {
        void (*init)(void*);
        size_t size;
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {sha3_Init256, 32, "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {sha3_Init256, 32, "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {sha3_Init256, 32, "The quick brown fox jumps over the lazy dog",
         "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
        {sha3_Init384, 48, "",
         "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"},
        {sha3_Init512, 64, "",
         "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b435f091ef"
         "2769fb160cdab33d3670680e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.size));
        // The chunk exceeds the longest text, so each non-empty vector goes in with a single
        // update; splitting is tested separately below.
        EXPECT_EQ(FromHex(c.digest), Keccak(c.init, c.size, FromText(c.text), 1000));
    }
}

TEST(CommCodecKeccak, HelperGivesKeccak256AndDiffersFromSha3) {
    const Bytes abc = FromText("abc");
    Bytes out(32);
    uint32_t len = 32;
    ASSERT_EQ(UTIL_OK, CommUtil_sha3(abc.data(), 3, out.data(), &len));
    EXPECT_EQ(32u, len);
    EXPECT_EQ(FromHex("4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"), out);
    unsigned char sha3[32];
    unsigned int sha3Len = 0;
    // SHA3-256 uses the same permutation and block size but another padding byte, 0x06 instead of
    // 0x01. Code that needs the FIPS 202 digest therefore cannot use CommUtil_sha3 in its place.
    ASSERT_EQ(1, EVP_Digest(abc.data(), 3, sha3, &sha3Len, EVP_sha3_256(), nullptr));
    EXPECT_NE(Bytes(sha3, sha3 + 32), out);
}

TEST(CommCodecKeccak, ChunkingDoesNotChangeTheDigest) {
    const Bytes data = Random(1000);
    const Bytes whole = Keccak(sha3_Init256, 32, data, data.size());
    // The 256-bit variant absorbs 200 - 2 * 32 = 136 bytes per block, so 135, 136 and 137 fall
    // just before, on and after a block end. 7, 8 and 9 do the same for the 64-bit words of the
    // state, and 1 and 3 fill a word in small steps.
    for (size_t chunk : {1u, 3u, 7u, 8u, 9u, 135u, 136u, 137u}) {
        EXPECT_EQ(whole, Keccak(sha3_Init256, 32, data, chunk)) << chunk;
    }
}

// A sponge over the library's permutation with the FIPS 202 domain byte is
// SHA-3: OpenSSL's SHA3 checks keccakf on random inputs of every rate.
Bytes Sha3OverKeccakf(size_t size, const Bytes& data) {
    // The state has 200 bytes, of which twice the digest size is kept out of reach of the input.
    // That leaves a rate of 136, 104 or 72 bytes for digests of 32, 48 and 64.
    const size_t rate = 200 - 2 * size;
    uint64_t state[25] = {};
    Bytes padded = data;
    // The domain byte is added even when the data already fills its last block, so 136 bytes at
    // rate 136 grow to 272 and take a second permutation.
    padded.push_back(0x06);
    while (padded.size() % rate != 0) {
        padded.push_back(0);
    }
    // The bit is merged in because the domain byte may be the last byte itself: 135 bytes at rate
    // 136 leave room for one byte, which becomes 0x86. An assignment would lose the 0x06.
    padded.back() |= 0x80;
    for (size_t block = 0; block < padded.size(); block += rate) {
        for (size_t i = 0; i < rate; ++i) {
            // Bytes enter each 64-bit word lowest first, whatever the byte order of the host: byte
            // 9 of a block lands in bits 8 to 15 of state[1].
            state[i / 8] ^= static_cast<uint64_t>(padded[block + i]) << (8 * (i % 8));
        }
        // Runs after each block, the padded last one included, so the output below is read from a
        // permuted state.
        keccakf(state);
    }
    Bytes out(size);
    // The largest digest, 64 bytes, is below its rate of 72, so one read of the state is enough
    // and no further permutation is needed. The shifts undo the byte order used for the input.
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<unsigned char>(state[i / 8] >> (8 * (i % 8)));
    }
    return out;
}

TEST(CommCodecKeccak, PermutationMatchesOpenSslSha3) {
    const std::pair<size_t, const EVP_MD* (*)()> sizes[] = {
        {32, EVP_sha3_256}, {48, EVP_sha3_384}, {64, EVP_sha3_512}};
    for (const auto& [size, md] : sizes) {
        // 71 and 72 surround the block end of the 64-byte digest, and 135 and 136 that of the
        // 32-byte one: the first of each pair leaves one byte for padding, the second forces a
        // block of padding alone. 0 tests that case without data, and 500 spans several blocks at
        // each rate.
        for (size_t len : {0u, 1u, 71u, 72u, 135u, 136u, 500u}) {
            const Bytes data = Random(len);
            // Holds the largest of the three digests; expectedLen then limits the comparison to
            // the bytes that the chosen hash produced.
            unsigned char expected[64];
            unsigned int expectedLen = 0;
            ASSERT_EQ(1, EVP_Digest(data.data(), data.size(), expected, &expectedLen, md(), nullptr));
            EXPECT_EQ(Bytes(expected, expected + expectedLen), Sha3OverKeccakf(size, data))
                << size << " bytes, input " << len;
        }
    }
}

}  // namespace
