// SM2 key generation, signing with a signer identifier, signing a digest and
// decryption: the GM/T 0003.5 example, and OpenSSL's SM2 on the other side.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "CryptoTestBytes.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/ec/CommEC.h"

namespace {

using cryptotest::Bytes;
using cryptotest::DerToRaw;
using cryptotest::RawToDer;
using cryptotest::FromHex;
using cryptotest::FromText;
using cryptotest::Random;
using cryptotest::Size;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Sixteen characters; the calls pass the length 16, so the terminating zero is not part of the
// identifier.
const char kDefaultId[] = "1234567812345678";

// Raw key bytes: pub is x||y of 32 bytes each without a leading format byte, priv is the 32-byte
// scalar.
struct KeyPair {
    Bytes pub;
    Bytes priv;
};

// The lengths go in as buffer sizes and come back as bytes written. EXPECT is used because ASSERT
// cannot return from a function that has a result, so a failed generation still hands back a pair,
// of zero bytes unless the call wrote to it.
KeyPair NewPair() {
    KeyPair pair{Bytes(64), Bytes(32)};
    uint32_t pubLen = 64;
    uint32_t privLen = 32;
    EXPECT_EQ(UTIL_OK, CommUtil_sm2_genkey(pair.pub.data(), &pubLen, pair.priv.data(), &privLen));
    EXPECT_EQ(64u, pubLen);
    EXPECT_EQ(32u, privLen);
    return pair;
}

// Returns r||s, 64 bytes. A null id with length 0 leaves the choice of identifier to the helper,
// which the tests compare with passing the default explicitly.
Bytes Sign(const Bytes& priv, const unsigned char* id, uint32_t idLen, const Bytes& msg) {
    Bytes out(64);
    uint32_t len = 64;
    EXPECT_EQ(UTIL_OK, CommUtil_sm2_signature(priv.data(), 32, id, idLen, msg.data(), Size(msg), out.data(), &len));
    EXPECT_EQ(64u, len);
    return out;
}

// Hands the code back unchecked, so that callers can expect a refusal as well as a success.
uint32_t Verify(const Bytes& pub, const unsigned char* id, uint32_t idLen, const Bytes& msg, const Bytes& sig) {
    return CommUtil_sm2_verify_signature(pub.data(), Size(pub), id, idLen, msg.data(), Size(msg), sig.data(),
                                         Size(sig));
}

const unsigned char* Id(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// An OpenSSL SM2 key from x||y.
Pkey OpenSslPublicKey(const Bytes& pub) {
    // OpenSSL wants the encoded point, where 0x04 marks the uncompressed form: 1 + 64 = 65 bytes.
    Bytes encoded{0x04};
    encoded.insert(encoded.end(), pub.begin(), pub.end());
    // The parameters only point into encoded, so that buffer has to live until EVP_PKEY_fromdata
    // has read it.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
    // Stays null if the import fails; otherwise the returned Pkey takes over ownership and frees
    // it.
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_fromdata_init(ctx.get()));
    EXPECT_EQ(1, EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params));
    return Pkey(key, EVP_PKEY_free);
}

// Checks a raw signature with OpenSSL over the whole message, so that agreement does not rest on
// the helper verifying its own output.
bool OpenSslVerifiesMessage(const Bytes& pub, const char* id, const Bytes& msg, const Bytes& sig) {
    Pkey key = OpenSslPublicKey(pub);
    MdCtx md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    // The identifier must be set before EVP_DigestVerifyInit, because it is hashed into Z ahead of
    // the message. The digest context only borrows pctx, which its own smart pointer still frees.
    EXPECT_EQ(1, EVP_PKEY_CTX_set1_id(pctx.get(), id, std::string(id).size()));
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    const Bytes der = RawToDer(sig);
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

// GM/T 0003.5: the signing example on the recommended curve.
TEST(CommSM2Further, PublishedSignatureExample) {
    const Bytes priv = FromHex("3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8");
    const Bytes pub = FromHex("09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
                              "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13");
    const Bytes sig = FromHex("f5a03b0648d2c4630eeac513e1bb81a15944da3827d5b74143ac7eaceee720b3"
                              "b1b6aa29df212fd8763182bc0d421ca1bb9038fd1f7f42d4840b69c485bbc1aa");
    const Bytes msg = FromText("message digest");
    Bytes derived(64);
    uint32_t len = 64;
    // Deriving the public key first shows that the two key halves belong together, so a later
    // failure points at the signature code.
    ASSERT_EQ(UTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, priv.data(), 32, derived.data(), &len));
    EXPECT_EQ(pub, derived);
    EXPECT_EQ(UTIL_OK, Verify(pub, nullptr, 0, msg, sig));
    EXPECT_EQ(UTIL_OK, Verify(pub, Id(kDefaultId), 16, msg, sig));
    // A fresh signature of the same message verifies too.
    EXPECT_EQ(UTIL_OK, Verify(pub, nullptr, 0, msg, Sign(priv, nullptr, 0, msg)));
}

// The public half must equal the one derived from the private half, and data encrypted to it must
// come back unchanged. The input lengths run from 50 to 53 bytes, so none is a multiple of 32.
TEST(CommSM2Further, GeneratedPairsWorkTogether) {
    for (int round = 0; round < 4; ++round) {
        const KeyPair pair = NewPair();
        Bytes derived(64);
        uint32_t len = 64;
        ASSERT_EQ(UTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, pair.priv.data(), 32, derived.data(), &len));
        EXPECT_EQ(pair.pub, derived);
        // Encrypted to the public key, decrypted with the private one.
        const Bytes data = Random(50 + round);
        // Ciphertext is 96 bytes longer than the data: 64 for the point C1 and 32 for the SM3 hash
        // C3. For 50 bytes that makes 146.
        Bytes cipher(data.size() + 96);
        // len is reused as an in/out argument, so it is set to the buffer's size before each call.
        len = Size(cipher);
        ASSERT_EQ(UTIL_OK, CommUtil_sm2_encrypt(pair.pub.data(), 64, data.data(), Size(data), cipher.data(), &len));
        Bytes plain(data.size());
        len = Size(plain);
        ASSERT_EQ(UTIL_OK, CommUtil_sm2_decrypt(pair.priv.data(), 32, cipher.data(), Size(cipher), plain.data(), &len));
        EXPECT_EQ(Size(data), len);
        EXPECT_EQ(data, plain);
    }
}

// No identifier and the default one sign alike; another identifier is bound
// into Z and verifies only with itself.
TEST(CommSM2Further, SignerIdentifiers) {
    const KeyPair pair = NewPair();
    const Bytes msg = Random(100);
    // SM2 signatures contain a random number, so the two results cannot be compared byte by byte;
    // each is verified under the default identifier instead.
    const Bytes withoutId = Sign(pair.priv, nullptr, 0, msg);
    const Bytes withDefault = Sign(pair.priv, Id(kDefaultId), 16, msg);
    EXPECT_EQ(UTIL_OK, Verify(pair.pub, nullptr, 0, msg, withoutId));
    EXPECT_EQ(UTIL_OK, Verify(pair.pub, nullptr, 0, msg, withDefault));
    EXPECT_TRUE(OpenSslVerifiesMessage(pair.pub, kDefaultId, msg, withoutId));

    const char alice[] = "ALICE123@YAHOO.COM";
    // The length 18 again leaves out the terminating zero; OpenSslVerifiesMessage measures the
    // same text as a string and must arrive at the same 18 bytes.
    const Bytes withAlice = Sign(pair.priv, Id(alice), 18, msg);
    EXPECT_EQ(UTIL_OK, Verify(pair.pub, Id(alice), 18, msg, withAlice));
    EXPECT_TRUE(OpenSslVerifiesMessage(pair.pub, alice, msg, withAlice));
    EXPECT_EQ(UTIL_CRYPTO_FINAL_FAIL, Verify(pair.pub, nullptr, 0, msg, withAlice));

    Bytes changed = msg;
    // Flips one bit in the last of the 100 bytes, so the message is certain to differ and a check
    // that stopped short of the end would be noticed.
    changed[99] ^= 1;
    EXPECT_EQ(UTIL_CRYPTO_FINAL_FAIL, Verify(pair.pub, nullptr, 0, changed, withoutId));
    EXPECT_EQ(UTIL_CRYPTO_FINAL_FAIL, Verify(NewPair().pub, nullptr, 0, msg, withoutId));
}

// OpenSSL's message signature verifies with the helper.
TEST(CommSM2Further, VerifiesOpenSslMessageSignatures) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    ASSERT_TRUE(key);
    unsigned char encoded[65];
    size_t encodedLen = 0;
    ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, 65, &encodedLen));
    // Skips the leading format byte, leaving the 64 bytes of x||y that the helper takes.
    const Bytes pub(encoded + 1, encoded + 65);
    const Bytes msg = Random(33);
    MdCtx md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(1, EVP_PKEY_CTX_set1_id(pctx.get(), kDefaultId, 16));
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    ASSERT_EQ(1, EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()));
    size_t derLen = 0;
    // The first call only asks for the largest DER size. The second writes the signature and sets
    // the real size, which can be smaller since DER integers vary in length, hence the resize.
    ASSERT_EQ(1, EVP_DigestSign(md.get(), nullptr, &derLen, msg.data(), msg.size()));
    Bytes der(derLen);
    ASSERT_EQ(1, EVP_DigestSign(md.get(), der.data(), &derLen, msg.data(), msg.size()));
    der.resize(derLen);
    const Bytes sig = DerToRaw(der);
    EXPECT_EQ(UTIL_OK, Verify(pub, nullptr, 0, msg, sig));
}

// Here the 32 bytes are signed directly as e, with no identifier and no Z. Random bytes serve as
// well as a real hash, as nothing recomputes them from a message.
TEST(CommSM2Further, DigestSignatureVerifiesOverTheDigest) {
    const KeyPair pair = NewPair();
    for (int round = 0; round < 4; ++round) {
        const Bytes e = Random(32);
        Bytes sig(64);
        uint32_t len = 64;
        ASSERT_EQ(UTIL_OK, CommUtil_sm2_signature_core(pair.priv.data(), 32, e.data(), 32, sig.data(), &len));
        EXPECT_EQ(UTIL_OK, CommUtil_sm2_verify_signature_core(pair.pub.data(), 64, e.data(), 32, sig.data(), 64));
        // OpenSSL reads the same 32 bytes as e.
        Pkey key = OpenSslPublicKey(pair.pub);
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
        const Bytes der = RawToDer(sig);
        ASSERT_EQ(1, EVP_PKEY_verify_init(ctx.get()));
        // EVP_PKEY_verify takes a finished digest, unlike the EVP_DigestVerify path used for whole
        // messages.
        EXPECT_EQ(1, EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e.data(), e.size()));
    }
}

// Damages one byte in each part of a valid ciphertext, then tries the intact one with a foreign
// key. Each must give the same failure code.
TEST(CommSM2Further, DecryptionRefusesDamagedCiphertexts) {
    const KeyPair pair = NewPair();
    const Bytes data = Random(40);
    Bytes cipher(136);
    uint32_t len = 136;
    ASSERT_EQ(UTIL_OK, CommUtil_sm2_encrypt(pair.pub.data(), 64, data.data(), 40, cipher.data(), &len));
    Bytes out(40);
    struct Case {
        const char* name;
        size_t flip;  // byte changed
    };
    // With 40 data bytes the 136 are C1 at 0 to 63, C3 at 64 to 95 and C2 at 96 to 135. Offset 63
    // is the last byte of y, so x stays and the point leaves the curve.
    for (const Case& c : {Case{"C1 off the curve", 63}, Case{"C3", 70}, Case{"C2", 120}}) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that exactly one byte is wrong at a time.
        Bytes damaged = cipher;
        damaged[c.flip] ^= 0x01;
        len = 40;
        EXPECT_EQ(UTIL_CRYPTO_FAIL, CommUtil_sm2_decrypt(pair.priv.data(), 32, damaged.data(), 136, out.data(), &len));
    }
    len = 40;
    EXPECT_EQ(UTIL_CRYPTO_FAIL, CommUtil_sm2_decrypt(NewPair().priv.data(), 32, cipher.data(), 136, out.data(), &len));
}

}  // namespace
