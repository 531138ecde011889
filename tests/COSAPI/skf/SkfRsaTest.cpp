// RSA key pairs, signatures, session-key export and raw RSA through the
// library's SKF operations against the simulated key, checked with OpenSSL.
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstring>

#include "APIs/SKFAPI/SkfRsaKeyBlob.h"
#include "SkfSymTestKit.h"

namespace skfsymtest {
namespace {

using SkfRsaTest = SkfSymTest;

// OpenSSL's RSA signs SHA-1 and SHA-256 itself; for SM3 the DigestInfo is
// written here (its OID 1.2.156.10197.1.401) and signed as it stands.
const struct {
    // The id a caller passes, which is not always the P2 byte that goes to the card: SHA-256 is id
    // 4 but P2 03.
    uint32_t algId;
    uint8_t p2;
    const EVP_MD* (*md)();
    bool openSslKnows;
    // The DER bytes that go before the digest. Their lengths are fixed for a 32-byte digest: 14
    // bytes of algorithm identifier, 2 of octet string header and 32 of digest make the 48 (hex
    // 30) of the outer sequence.
    const char* digestInfo;
} kHashes[] = {{1, 1, EVP_sm3, false, "30 30 30 0C 06 08 2A 81 1C CF 55 01 83 11 05 00 04 20"},
               {2, 2, EVP_sha1, true, ""},
               {4, 3, EVP_sha256, true, ""}};

// A template because the element type of kHashes has no name to write in a signature.
template <class Hash>
Bytes openSslSign(EVP_PKEY* key, const Hash& hash, const Bytes& digest) {
    // Given a digest type, OpenSSL puts the DigestInfo in front of the digest itself. Without one
    // it pads the input as it stands, so the other branch has to supply the prefix.
    if (hash.openSslKnows) return pkeyOp(key, RSA_PKCS1_PADDING, EVP_PKEY_sign_init, EVP_PKEY_sign, digest, hash.md());
    return pkeyOp(key, RSA_PKCS1_PADDING, EVP_PKEY_sign_init, EVP_PKEY_sign, concat({hex(hash.digestInfo), digest}));
}

// OpenSSL's RSA key from big-endian parts: n and e alone, or the whole pair.
Pkey keyFromParts(const std::vector<std::pair<const char*, Bytes>>& parts) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The builder keeps only pointers to the numbers until OSSL_PARAM_BLD_to_param copies them, so
    // they are collected here and freed at the end, not inside the loop.
    std::vector<BIGNUM*> values;
    for (const auto& [name, bytes] : parts) {
        values.push_back(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
        OSSL_PARAM_BLD_push_BN(build, name, values.back());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // The number of parts decides the kind of key: publicKeyOf passes two, n and e, and
    // keyOfRecord passes eight.
    EVP_PKEY_fromdata(ctx, &key, parts.size() > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    for (BIGNUM* v : values) BN_free(v);
    // The returned Pkey owns the key. It is empty when OpenSSL could not build one from the parts,
    // which callers check with ASSERT_TRUE.
    return Pkey(key);
}

// The key pair a record holds.
Pkey keyOfRecord(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& r) {
    // Modulus and private exponent take n bytes, the primes and their companions half of that: 256
    // and 128 for 2,048 bits, 128 and 64 for 1,024. Shorter values sit at the start of their
    // fields, so reading begins at the first byte.
    const size_t n = r.BitLen / 8, h = r.BitLen / 16;
    auto part = [](const uint8_t* bytes, size_t len) { return Bytes(bytes, bytes + len); };
    return keyFromParts({{OSSL_PKEY_PARAM_RSA_N, part(r.Modulus, n)},
                         {OSSL_PKEY_PARAM_RSA_E, part(r.PublicExponent, 4)},
                         {OSSL_PKEY_PARAM_RSA_D, part(r.PrivateExponent, n)},
                         {OSSL_PKEY_PARAM_RSA_FACTOR1, part(r.Prime1, h)},
                         {OSSL_PKEY_PARAM_RSA_FACTOR2, part(r.Prime2, h)},
                         {OSSL_PKEY_PARAM_RSA_EXPONENT1, part(r.Prime1Exponent, h)},
                         {OSSL_PKEY_PARAM_RSA_EXPONENT2, part(r.Prime2Exponent, h)},
                         {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, part(r.Coefficient, h)}});
}

// OpenSSL's key from RSA public key bytes.
Pkey publicKeyOf(const uint8_t* bytes, size_t length) {
    // The exponent is the last four bytes and the modulus all before them, so 132 bytes split into
    // 128 and 4. The length must be more than 4, or the subtraction would wrap.
    return keyFromParts({{OSSL_PKEY_PARAM_RSA_N, Bytes(bytes, bytes + length - 4)},
                         {OSSL_PKEY_PARAM_RSA_E, Bytes(bytes + length - 4, bytes + length)}});
}

bool pairIsSound(EVP_PKEY* key) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // Compared with 1 because OpenSSL may report failure as a negative number, which would turn
    // into true as a bool.
    const bool good = EVP_PKEY_pairwise_check(ctx) == 1;
    EVP_PKEY_CTX_free(ctx);
    return good;
}

// The card's reply to genExtRSAKey for a 1,024-bit key, laid out by hand.
Bytes extKeyReply(size_t length) { return concat({pattern(length, 0x21), hex("90 00")}); }

TEST_F(SkfRsaTest, GenExtRsaKeyOf2048BitsSendsTheWorkedExampleAndFillsTheRecord) {
    spareRsaKey(card, 2048);
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record{};
    ASSERT_EQ(OK, api->genExtRSAKey(h, s, 2048, &record));
    // The data is the key length, 08 00 for 2,048 bits. Le 09 04 is 2,308, nine times the 256
    // modulus bytes plus 4, and so more than the 1,156 bytes that the record takes from the reply.
    EXPECT_EQ(hex("80 52 00 00 00 00 02 08 00 09 04"), lastApdu());
    // AlgID and BitLen are not part of the reply, which begins with the modulus; the library fills
    // them in.
    EXPECT_EQ(0x00010000u, record.AlgID);
    EXPECT_EQ(2048u, record.BitLen);
    Pkey key = keyOfRecord(record);
    ASSERT_TRUE(key);
    EXPECT_TRUE(pairIsSound(key.get()));
}

TEST_F(SkfRsaTest, GenExtRsaKeyPlacesEachPartAndKeepsTheRest) {
    struct Case {
        uint16_t bits;
        size_t replyLength;
        uint32_t rc;
        const char* le;
    };
    // 2,048 bits need 1,156 bytes; 1,024 bits 580 and only the first halves.
    const Case cases[] = {{2048, 1156, OK, "09 04"},
                          {2048, 1200, OK, "09 04"},
                          {2048, 1155, RECEIVE_DATA_INVALID, "09 04"},
                          {1024, 580, OK, "04 84"},
                          {1024, 579, RECEIVE_DATA_INVALID, "04 84"}};
    // The least reply is n + 4 + n plus five halves: 256 + 4 + 256 + 5 * 128 = 1,156. Longer
    // replies are accepted and the surplus ignored; one byte less is refused as a whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyLength);
        _COSAPI_SKF_RSAPRIVATEKEYBLOB record;
        // The filler makes each byte the library writes visible, both after a refusal, where none
        // may change, and behind the shorter parts of a 1,024-bit key.
        std::memset(&record, 0xEE, sizeof record);
        _COSAPI_SKF_RSAPRIVATEKEYBLOB before = record;
        const Bytes reply = extKeyReply(c.replyLength);
        replyNext(reply);
        EXPECT_EQ(c.rc, api->genExtRSAKey(h, s, c.bits, &record));
        // The low byte of the key length is written as 0, which holds only for multiples of 256
        // bits such as the two used here.
        EXPECT_EQ(concat({hex("80 52 00 00 00 00 02"), {static_cast<uint8_t>(c.bits >> 8), 0}, hex(c.le)}), lastApdu());
        if (c.rc != OK) {
            EXPECT_EQ(0, std::memcmp(&before, &record, sizeof record));
            continue;
        }
        // From here to the end of the loop body this h hides the one passed to api above, so a
        // call to the library has to stay before this line.
        const size_t n = c.bits / 8, h = c.bits / 16;
        const uint8_t* p = reply.data();
        EXPECT_EQ(0, std::memcmp(record.Modulus, p, n));
        EXPECT_EQ(0, std::memcmp(record.PublicExponent, p + n, 4));
        EXPECT_EQ(0, std::memcmp(record.PrivateExponent, p + n + 4, n));
        const uint8_t* parts[] = {record.Prime1, record.Prime2, record.Prime1Exponent, record.Prime2Exponent,
                                  record.Coefficient};
        // The five halves follow modulus, exponent and private exponent without gaps. For 1,024
        // bits they start at 260, 324, 388, 452 and 516 and end at 580.
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(0, std::memcmp(parts[i], p + 2 * n + 4 + i * h, h));
            // The fields have room for 128 bytes. With 1,024 bits the last 64 must still hold the
            // filler; with 2,048 bits the compared range is empty.
            EXPECT_EQ(Bytes(128 - h, 0xEE), Bytes(parts[i] + h, parts[i] + 128));
        }
        EXPECT_EQ(Bytes(256 - n, 0xEE), Bytes(record.Modulus + n, record.Modulus + 256));
        EXPECT_EQ(Bytes(256 - n, 0xEE), Bytes(record.PrivateExponent + n, record.PrivateExponent + 256));
    }
}

// Above 2,048 bits the record would overflow, and a length that is no
// multiple of 16 would cut the primes: both are refused unsent.
TEST_F(SkfRsaTest, GenExtRsaKeyRefusesLengthsTheRecordCannotHold) {
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record{};
    // 1000 is within the limit but leaves 8 over when divided by 16; 4096 divides evenly but is
    // too long; 2056 fails on both counts.
    for (const uint16_t bits : {0, 1000, 2056, 4096, 65535})
        EXPECT_EQ(ARGUMENTBAD, api->genExtRSAKey(h, s, bits, &record)) << bits;
    EXPECT_EQ(ARGUMENTBAD, api->genExtRSAKey(h, s, 1024, nullptr));
    EXPECT_EQ(0u, sent());
}

// Signatures are checked in both directions for each hash: the card signs and OpenSSL verifies,
// then OpenSSL signs with a key of its own and the card verifies with the public bytes sent along.
TEST_F(SkfRsaTest, ContainerSignaturesVerifyUnderOpenSslAndOpenSslsUnderTheCard) {
    uint8_t publicBytes[300];
    uint64_t publicLen = sizeof publicBytes;
    spareRsaKey(card, 1024);
    ASSERT_EQ(OK, api->genRSAKeyPair(h, s, kApp, kContainer, 1024, publicBytes, &publicLen));
    EXPECT_EQ(hex("80 54 00 00 00 00 06 00 01 00 02 04 00 00 00"), lastApdu());
    // 128 bytes of modulus and 4 of exponent, the layout that publicKeyOf takes apart and that
    // RSAVerify accepts.
    ASSERT_EQ(132u, publicLen);
    Pkey mine = rsaKey(1024);
    const Bytes minePublic = rsaPublicBytes(mine.get());
    const Bytes message = pattern(70, 0x3C);
    for (const auto& hash : kHashes) {
        SCOPED_TRACE(hash.algId);
        // The card signs the message; OpenSSL checks it with the card's public key.
        uint8_t signature[128];
        uint64_t signatureLen = sizeof signature;
        ASSERT_EQ(OK, api->RSASignData(h, s, kApp, kContainer, 0, hash.algId, message.data(), message.size(), signature,
                                       &signatureLen));
        // P1 01 says that the data is a message for the card to hash. Lc 00 4A is 74, four bytes
        // of ids and the 70 of the message.
        EXPECT_EQ(concat({hex("80 58 01"), {hash.p2}, hex("00 00 4A 00 01 00 02"), message}), lastApdu());
        // A flagged call takes the digest itself.
        const Bytes digest = evpDigest(hash.md(), message);
        uint8_t signature2[128];
        uint64_t signature2Len = sizeof signature2;
        ASSERT_EQ(OK, api->RSASignData(h, s, kApp, kContainer, 0xFF, hash.algId, digest.data(), digest.size(),
                                       signature2, &signature2Len));
        // P1 turns to 02 for a ready digest. The flag is 0xFF here and 1 in the verification
        // below, so it counts as set whenever it is not zero.
        EXPECT_EQ(0x02, lastApdu()[2]);
        // PKCS#1 v1.5 is deterministic: both calls give one signature.
        EXPECT_EQ(Bytes(signature, signature + signatureLen), Bytes(signature2, signature2 + signature2Len));
        // OpenSSL's signature with the card's key pair is the card's: OpenSSL
        // checks it, and so does the card with the key pair's public bytes.
        Pkey cardKey = publicKeyOf(publicBytes, publicLen);
        ASSERT_TRUE(cardKey);
        // With a digest type OpenSSL strips the DigestInfo and returns the bare digest. For SM3
        // none is passed, so the prefix comes back too and is part of the expected value.
        const Bytes recovered =
            pkeyOp(cardKey.get(), RSA_PKCS1_PADDING, EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover,
                   Bytes(signature, signature + signatureLen), hash.openSslKnows ? hash.md() : nullptr);
        EXPECT_EQ(hash.openSslKnows ? digest : concat({hex(hash.digestInfo), digest}), recovered);
        EXPECT_EQ(OK, api->RSAVerify(h, s, 0, hash.algId, 1024, publicBytes, publicLen, message.data(), message.size(),
                                     signature, signatureLen));

        // OpenSSL signs; the card checks with the key it is given.
        const Bytes mineSignature = openSslSign(mine.get(), hash, digest);
        ASSERT_EQ(128u, mineSignature.size());
        EXPECT_EQ(OK, api->RSAVerify(h, s, 0, hash.algId, 1024, minePublic.data(), minePublic.size(), message.data(),
                                     message.size(), mineSignature.data(), mineSignature.size()));
        // Lc 01 54 is 340: 4 bytes of key length, 132 of public key, 4 of message length, 70 of
        // message, 2 of signature length and 128 of signature. The two length fields differ in
        // width.
        EXPECT_EQ(concat({hex("80 5E 01"),
                          {hash.p2},
                          hex("00 01 54 00 00 04 00"),
                          minePublic,
                          hex("00 00 00 46"),
                          message,
                          hex("00 80"),
                          mineSignature}),
                  lastApdu());
        EXPECT_EQ(OK, api->RSAVerify(h, s, 1, hash.algId, 1024, minePublic.data(), minePublic.size(), digest.data(),
                                     digest.size(), mineSignature.data(), mineSignature.size()));
        // One flipped bit must make the verification fail. Just the absence of OK is asked for,
        // not a particular error code.
        Bytes forged = mineSignature;
        forged[5] ^= 1;
        EXPECT_NE(OK, api->RSAVerify(h, s, 0, hash.algId, 1024, minePublic.data(), minePublic.size(), message.data(),
                                     message.size(), forged.data(), forged.size()));
    }
}

TEST_F(SkfRsaTest, SignatureArgumentsAreCheckedBeforeAnythingIsSent) {
    const Bytes key = pattern(260, 1), data = pattern(4, 2), signature = pattern(256, 3);
    uint8_t out[256];
    uint64_t outLen = sizeof out;
    // 3 is the P2 byte of SHA-256 but no algorithm id, so it must be refused and not passed
    // through.
    EXPECT_EQ(ARGUMENTBAD, api->RSASignData(h, s, 1, 2, 0, 3, data.data(), 4, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->RSASignData(h, s, 1, 2, 0, 1, nullptr, 0, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->RSASignData(h, s, 1, 2, 0, 1, data.data(), 4, out, nullptr));
    // A signature has to be exactly as long as the modulus, 256 bytes for 2,048 bits; one byte
    // less or more is refused.
    for (const size_t length : {size_t{255}, size_t{257}})
        EXPECT_EQ(ARGUMENTBAD,
                  api->RSAVerify(h, s, 0, 1, 2048, key.data(), key.size(), data.data(), 4, signature.data(), length));
    EXPECT_EQ(ARGUMENTBAD,
              api->RSAVerify(h, s, 0, 3, 2048, key.data(), key.size(), data.data(), 4, signature.data(), 256));
    EXPECT_EQ(ARGUMENTBAD, api->genRSAKeyPair(h, s, 1, 2, 0, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->genRSAKeyPair(h, s, 1, 2, 1024, out, nullptr));
    EXPECT_EQ(0u, sent());
    // Empty data with a pointer: the two ids alone.
    uint8_t none = 0;
    api->RSASignData(h, s, 1, 2, 0, 1, &none, 0, out, &outLen);
    EXPECT_EQ(hex("80 58 01 01 00 00 04 00 01 00 02"), lastApdu());
}

// The import works in two layers: the session key is wrapped under the container's signing key,
// and the DER of the exchange pair is encrypted under that session key. The signing pair must
// therefore be generated first, as the card needs its private half to unwrap.
TEST_F(SkfRsaTest, ImportRsaKeyPairInstallsTheExchangePair) {
    uint8_t signPublic[300];
    uint64_t signPublicLen = sizeof signPublic;
    spareRsaKey(card, 1024);
    ASSERT_EQ(OK, api->genRSAKeyPair(h, s, kApp, kContainer, 1024, signPublic, &signPublicLen));
    Pkey signKey = publicKeyOf(signPublic, signPublicLen);

    Pkey exchange = rsaKey(1024);
    const Bytes sessionKey = pattern(16, 0x77);
    const Bytes wrapped = pkeyOp(signKey.get(), RSA_PKCS1_PADDING, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, sessionKey);
    const Bytes encrypted = evpCipher(EVP_sm4_ecb(), sessionKey, {}, true, true, rsaDer(exchange.get()));
    ASSERT_EQ(
        OK, api->importRSAKeyPair(h, s, kApp, kContainer, 0x401, wrapped.data(), static_cast<uint32_t>(wrapped.size()),
                                  1024, encrypted.data(), static_cast<uint32_t>(encrypted.size())));
    const Bytes lengthOf = {0, 0, static_cast<uint8_t>(encrypted.size() >> 8), static_cast<uint8_t>(encrypted.size())};
    // Compared from behind the seven header bytes, because Lc depends on the DER length of a
    // freshly made key. The order is ids, algorithm, wrapped length and bytes, key bits, encrypted
    // length and bytes.
    EXPECT_EQ(concat({hex("00 01 00 02 00 00 04 01 00 00 00 80"), wrapped, hex("00 00 04 00"), lengthOf, encrypted}),
              lastApduTail(lastApdu().size() - 7));
    // The card must end up with the very DER that was encrypted, so unwrapping, decryption and
    // removal of the padding are all covered.
    card.withState([&](skfsim::CardState& state) {
        EXPECT_EQ(rsaDer(exchange.get()), (state.rsaKeys[{kApp, kContainer}].exchangeKey));
    });
    const uint8_t one = 1;
    // Each pass sets one value to zero and keeps the other two valid: first the wrapped length,
    // then the key bits, then the encrypted length.
    for (const uint32_t zero : {0u, 1u, 2u}) {
        EXPECT_EQ(ARGUMENTBAD, api->importRSAKeyPair(h, s, kApp, kContainer, 0x401, &one, zero == 0 ? 0 : 1,
                                                     zero == 1 ? 0 : 1024, &one, zero == 2 ? 0 : 1));
    }
    EXPECT_EQ(ARGUMENTBAD, api->importRSAKeyPair(h, s, kApp, kContainer, 0x401, nullptr, 1, 1024, &one, 1));
    EXPECT_EQ(ARGUMENTBAD, api->importRSAKeyPair(h, s, kApp, kContainer, 0x401, &one, 1, 1024, nullptr, 1));
}

TEST_F(SkfRsaTest, ExportedSessionKeysUnwrapUnderOpenSslAndEncryptAlike) {
    Pkey mine = rsaKey(1024);
    const Bytes minePublic = rsaPublicBytes(mine.get());
    uint8_t wrapped[128];
    uint64_t wrappedLen = sizeof wrapped;
    uint16_t keyHandle = 0;
    ASSERT_EQ(OK, api->RSAExportSessionKey(h, s, kApp, kContainer, 0x401, 1024, minePublic.data(), minePublic.size(),
                                           wrapped, &wrappedLen, &keyHandle));
    // Lc 90 is 144: 4 bytes of ids, 4 of algorithm, 4 of key length and 132 of public key.
    EXPECT_EQ(concat({hex("80 5A 00 00 00 00 90 00 01 00 02 00 00 04 01 00 00 04 00"), minePublic}), lastApdu());
    const Bytes key = pkeyOp(mine.get(), RSA_PKCS1_PADDING, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt,
                             Bytes(wrapped, wrapped + wrappedLen));
    ASSERT_EQ(16u, key.size());

    // The card encrypts with the key it exported as OpenSSL does with the unwrapped one.
    const Bytes data = pattern(32, 0x10);
    // The handle returned by the export names the same key on the card, so it can be used at once
    // without an import.
    ASSERT_EQ(OK, api->encryptInit(h, s, kApp, kContainer, keyHandle, 0x401, nullptr, 0, 0, 0));
    uint8_t out[32];
    uint64_t outLen = sizeof out;
    ASSERT_EQ(OK, api->encrypt(h, s, kApp, kContainer, keyHandle, data.data(), data.size(), out, &outLen));
    EXPECT_EQ(evpCipher(EVP_sm4_ecb(), key, {}, false, true, data), Bytes(out, out + outLen));

    // The same key wrapped again under another public key.
    Pkey other = rsaKey(1024);
    const Bytes otherPublic = rsaPublicBytes(other.get());
    uint8_t again[128];
    uint64_t againLen = sizeof again;
    ASSERT_EQ(OK, api->RSAExportSessionKeyEx(h, s, kApp, kContainer, keyHandle, 1024, otherPublic.data(),
                                             otherPublic.size(), again, &againLen));
    // Lc 8E is 142, with the two-byte key handle between the ids and the key length, and Le 00 80
    // is the 128 bytes of the wrapped key. The handle's high byte is written as 0, so this holds
    // for handles below 256.
    EXPECT_EQ(concat({hex("80 5C 00 00 00 00 8E 00 01 00 02"),
                      {0, static_cast<uint8_t>(keyHandle)},
                      hex("00 00 04 00"),
                      otherPublic,
                      hex("00 80")}),
              lastApdu());
    EXPECT_EQ(key, pkeyOp(other.get(), RSA_PKCS1_PADDING, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt,
                          Bytes(again, again + againLen)));
}

TEST_F(SkfRsaTest, ExportSessionKeyReplyRules) {
    const Bytes key = pattern(260, 1);
    struct Case {
        Bytes reply;
        bool buffer;
        uint64_t capacity;
        uint32_t rc;
        uint16_t handle;
        uint64_t length;
    };
    // A reply is a two-byte handle and then the wrapped key. The handle is delivered even when the
    // buffer is too small, so the caller still learns it; a reply of one byte or an error status
    // leaves handle and length as they were.
    const Case cases[] = {
        {concat({hex("02 17"), pattern(256, 9), hex("90 00")}), true, 256, OK, 0x0217, 256},
        {concat({hex("02 17"), pattern(256, 9), hex("90 00")}), false, 0, OK, 0x0217, 256},
        {concat({hex("02 17"), pattern(256, 9), hex("90 00")}), true, 255, BUFFER_TOO_SMALL, 0x0217, 255},
        {hex("02 17 90 00"), true, 256, OK, 0x0217, 0},
        {hex("02 90 00"), true, 256, RECEIVE_DATA_INVALID, 0xAAAA, 256},
        {hex("02 17 6A 88"), true, 256, DEV_DATA_NOT_FOUND, 0xAAAA, 256},
    };
    for (const Case& c : cases) {
        replyNext(c.reply);
        uint8_t out[256];
        uint64_t outLen = c.capacity;
        // A marker that no reply here contains, so an untouched handle can be told from a written
        // one.
        uint16_t keyHandle = 0xAAAA;
        EXPECT_EQ(c.rc, api->RSAExportSessionKey(h, s, 1, 2, 0x401, 2048, key.data(), key.size(),
                                                 c.buffer ? out : nullptr, &outLen, &keyHandle));
        EXPECT_EQ(c.handle, keyHandle);
        EXPECT_EQ(c.length, outLen);
    }
    uint64_t outLen = 0;
    uint16_t keyHandle = 0;
    EXPECT_EQ(ARGUMENTBAD,
              api->RSAExportSessionKey(h, s, 1, 2, 0x401, 2048, key.data(), key.size(), nullptr, &outLen, nullptr));
    EXPECT_EQ(ARGUMENTBAD, api->RSAExportSessionKey(h, s, 1, 2, 0x401, 2048, nullptr, 0, nullptr, &outLen, &keyHandle));
    EXPECT_EQ(ARGUMENTBAD, api->RSAExportSessionKeyEx(h, s, 1, 2, 3, 2048, key.data(), key.size(), nullptr, nullptr));
    // One command for each of the six replies above; the three refused calls added none.
    EXPECT_EQ(6u, sent());
    api->RSAExportSessionKeyEx(h, s, 1, 2, 3, 2048, key.data(), key.size(), nullptr, &outLen);
    // Le is 256, the modulus length of 2,048 bits, although no output buffer was given.
    EXPECT_EQ(hex("01 00"), lastApduTail(2));
    // An Le above 65,536 bytes has no 16-bit form: refused unsent.
    const size_t before = sent();
    // 8 * 65537 bits are 65,537 bytes, one more than the largest Le.
    EXPECT_EQ(DATA_LEN_ERROR,
              api->RSAExportSessionKeyEx(h, s, 1, 2, 3, 8 * 65537, key.data(), key.size(), nullptr, &outLen));
    EXPECT_EQ(before, sent());
}

TEST_F(SkfRsaTest, RawOperationsMatchOpenSsl) {
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record;
    // Filled with a non-zero value so that the unused second halves of the fields would be noticed
    // if they were sent along with the key.
    std::memset(&record, 0xC5, sizeof record);
    spareRsaKey(card, 1024);
    ASSERT_EQ(OK, api->genExtRSAKey(h, s, 1024, &record));
    Pkey key = keyOfRecord(record);
    ASSERT_TRUE(key);
    const Bytes publicBytes = rsaPublicBytes(key.get());
    Bytes input = pattern(128, 0x31);
    input[0] = 0x01;  // below the modulus

    uint8_t out[128];
    uint64_t outLen = sizeof out;
    ASSERT_EQ(OK, api->extRSAPubKeyOperation(h, s, 1024, publicBytes.data(), publicBytes.size(), input.data(),
                                             input.size(), out, &outLen));
    // Without padding OpenSSL computes the bare modular power, which is what the card's raw
    // operation returns. The input must then be exactly as long as the modulus.
    const Bytes expected = pkeyOp(key.get(), RSA_NO_PADDING, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, input);
    EXPECT_EQ(expected, Bytes(out, out + outLen));
    // Lc 01 0C is 268: 4 bytes of key length, 132 of public key, 4 of input length and 128 of
    // input.
    EXPECT_EQ(concat({hex("80 60 00 00 00 01 0C 00 00 04 00"), publicBytes, hex("00 00 00 80"), input}), lastApdu());

    // The private operation with the record undoes the public one; the key
    // part is 584 bytes whatever lies beyond the first halves of the fields.
    uint8_t back[128];
    uint64_t backLen = sizeof back;
    // The operation must not depend on AlgID: the key part begins with BitLen, as the check of the
    // first four data bytes shows.
    record.AlgID = 0x12345678;
    ASSERT_EQ(OK, api->extRSAPriKeyOperation(h, s, &record, expected.data(), expected.size(), back, &backLen));
    EXPECT_EQ(input, Bytes(back, back + backLen));
    const Bytes apdu = lastApdu();
    // 584 is 4 bytes of key length, 128 of modulus, 4 of exponent, 128 of private exponent and
    // five halves of 64. The header adds 7 in front, the input length and input 4 and 128 behind.
    ASSERT_EQ(7u + 584 + 4 + 128, apdu.size());
    EXPECT_EQ(hex("00 00 04 00"), Bytes(apdu.begin() + 7, apdu.begin() + 11));
    // The coefficient closes the key part with the first 64 bytes of its 128-byte field, so the
    // unused half is left out between parts as well as at the end.
    EXPECT_EQ(Bytes(record.Coefficient, record.Coefficient + 64),
              Bytes(apdu.begin() + 7 + 584 - 64, apdu.begin() + 7 + 584));
    EXPECT_EQ(hex("00 00 00 80"), Bytes(apdu.begin() + 7 + 584, apdu.begin() + 7 + 588));
}

TEST_F(SkfRsaTest, RawOperationArgumentsAreCheckedBeforeAnythingIsSent) {
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record{};
    record.BitLen = 2049;  // its parts would be read past their fields
    const Bytes key = pattern(132, 1);
    uint8_t input = 0, out[256];
    uint64_t outLen = sizeof out;
    EXPECT_EQ(ARGUMENTBAD, api->extRSAPriKeyOperation(h, s, &record, &input, 1, out, &outLen));
    // A valid length again, so that each refusal below comes from its own missing argument and not
    // from the record.
    record.BitLen = 1024;
    EXPECT_EQ(ARGUMENTBAD, api->extRSAPriKeyOperation(h, s, nullptr, &input, 1, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->extRSAPriKeyOperation(h, s, &record, nullptr, 0, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->extRSAPriKeyOperation(h, s, &record, &input, 1, out, nullptr));
    EXPECT_EQ(ARGUMENTBAD, api->extRSAPubKeyOperation(h, s, 1024, nullptr, 0, &input, 1, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->extRSAPubKeyOperation(h, s, 1024, key.data(), 132, nullptr, 0, out, &outLen));
    EXPECT_EQ(ARGUMENTBAD, api->extRSAPubKeyOperation(h, s, 1024, key.data(), 132, &input, 1, out, nullptr));
    EXPECT_EQ(0u, sent());
    // Empty input with a pointer: an input length of 0 and nothing after it.
    api->extRSAPubKeyOperation(h, s, 1024, key.data(), key.size(), &input, 0, out, &outLen);
    EXPECT_EQ(hex("00 00 00 00"), lastApduTail(4));
}

}  // namespace
}  // namespace skfsymtest
