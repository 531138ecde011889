// The buffer convention of every further helper that writes an output, and
// the refusals of bad arguments, each as one table. Each output sits in a
// heap buffer of exactly the capacity given, so any write past it trips the
// address sanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CryptoTestBytes.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/CommUtility/CommKeccak.h"
#include "DeviceIo/CommUtility/ec/CommEC.h"

namespace {

using cryptotest::Bytes;
using cryptotest::FromHex;
using cryptotest::Random;
using cryptotest::Size;

using Call = std::function<uint32_t(unsigned char* out, uint32_t* out_len)>;

// Valid inputs shared by the rows.
struct Inputs {
    // As a 3DES key these are three 8-byte parts; the MAC row uses the same bytes.
    Bytes key24 = Random(24);
    Bytes key16 = Random(16);
    Bytes iv = Random(16);
    // 20 bytes are no multiple of 8, so the padded 3DES rows must round up to 24. The rows also
    // borrow the first bytes of it as HMAC key, password and salt.
    Bytes data = Random(20);
    // Whole blocks for both block sizes: one for AES, two for the DES MAC, neither of which needs
    // padding here.
    Bytes block16 = Random(16);
    Bytes ecPriv;
    Bytes ecPub = Bytes(64);
    Bytes digest = Random(32);
    Bytes ecSig = Bytes(64);
    Bytes compressed = Bytes(33);
    Bytes sm2Pub = Bytes(64);
    Bytes sm2Priv = Bytes(32);
    // An SM2 ciphertext carries a 64-byte point and a 32-byte digest besides the message, so the
    // 20 bytes of data give 116.
    Bytes sm2Cipher = Bytes(96 + 20);
    int recid = 0;  // the one that gives ecPub back from ecSig

    // The order of the steps counts: the public key comes first because recovery is compared with
    // it and compression reads it, the signature must exist before recovery, and the SM2 key pair
    // must exist before encryption.
    Inputs() {
        // A small fixed scalar that is not zero, so deriving the public key can't run into the
        // refusal of a zero private key.
        ecPriv = FromHex("00000000000000000000000000000000000000000000000000000000000000aa");
        // len is the capacity going in and the length coming out, so it is set again before each
        // call that uses it.
        uint32_t len = 64;
        CommUtil_ec_private2public_ex(0, ecPriv.data(), 32, ecPub.data(), &len);
        len = 64;
        CommUtil_ec_signature_ex(0, ecPriv.data(), 32, nullptr, 0, digest.data(), 32, ecSig.data(), &len);
        Bytes recovered(64);
        len = 64;
        // An ECDSA signature and digest fit more than one public key, and the recovery id picks
        // between them. Id 0 is tried first; if it gives another key than ecPub, the next line
        // settles on 1.
        CommUtil_ec_recover_public_ex(0, 0, digest.data(), 32, ecSig.data(), 64, recovered.data(), &len);
        recid = recovered == ecPub ? 0 : 1;
        len = 33;
        CommUtil_ec_point2compress_ex(0, ecPub.data(), 64, compressed.data(), &len);
        uint32_t privLen = 32;
        len = 64;
        // Both lengths are in and out values, so each needs its own variable holding its own
        // capacity.
        CommUtil_sm2_genkey(sm2Pub.data(), &len, sm2Priv.data(), &privLen);
        len = Size(sm2Cipher);
        CommUtil_sm2_encrypt(sm2Pub.data(), 64, data.data(), 20, sm2Cipher.data(), &len);
    }
};

// The static object is built on first use and lives until the program ends. All rows therefore see
// the same keys and signatures, and raw pointers into it stay valid inside the stored calls.
const Inputs& In() {
    static const Inputs inputs;
    return inputs;
}

// One helper with its inputs already bound; only the output buffer and its length are left open,
// so a single test can drive helpers with quite different parameters.
struct Row {
    const char* name;
    Call call;
    // The smallest capacity the helper accepts; one byte less must be refused.
    uint32_t needed;
    bool nullOutGivesSize;   // a null out stores the size and succeeds
    bool shortStoresNeeded;  // a short capacity stores the size (else out_len stays)
    // Zero stands for the same as needed. Only the "ed public" row sets it: the helper insists on
    // room for 64 bytes but reports 32.
    uint32_t produced = 0;   // bytes reported after a full write, when not `needed`
};

// Builds the table on each call. The lambdas go through In() and don't use the local reference,
// because capturing a reference by value would copy the whole Inputs object into each of them.
std::vector<Row> Rows() {
    const Inputs& in = In();
    // A plain pointer, copied into the lambdas; it remains good after the return because it points
    // into the static Inputs.
    const unsigned char* d = in.data.data();
    // Where the sizes come from: 20 bytes padded to 8-byte blocks give 24, and a full AES block
    // with padding gives 32. PBKDF2 is asked for 300 bits, which is 37.5 bytes and rounds up to
    // 38. Base64 turns 4 bytes into 8 characters and asks for one byte more, and 8 characters with
    // one '=' decode to 5. SM2 decryption gives 116 - 96 = 20. The two flags differ by group:
    // ciphers refuse a null output, digests and HMACs leave out_len alone when the buffer is
    // short.
    return {
        {"3des ecb padded", [=](unsigned char* o, uint32_t* l) { return CommUtil_3des_ede3_ecb(In().key24.data(), d, 20, o, l, 1, 1); }, 24, false, true},
        {"3des cbc padded", [=](unsigned char* o, uint32_t* l) { return CommUtil_3des_ede3_cbc(In().key24.data(), In().iv.data(), d, 20, o, l, 1, 1); }, 24, false, true},
        {"aes128 ecb", [=](unsigned char* o, uint32_t* l) { return CommUtil_aes128_ecb(In().key16.data(), In().block16.data(), 16, o, l, 0, 1); }, 16, false, true},
        {"aes128 cbc padded", [=](unsigned char* o, uint32_t* l) { return CommUtil_aes128_cbc(In().key16.data(), In().iv.data(), In().block16.data(), 16, o, l, 1, 1); }, 32, false, true},
        {"des mac", [=](unsigned char* o, uint32_t* l) { return CommUtil_2des_mac8(In().key24.data(), In().iv.data(), In().block16.data(), 16, o, l); }, 8, true, true},
        {"sha512", [=](unsigned char* o, uint32_t* l) { return CommUtil_sha512(d, 20, o, l); }, 64, true, false},
        {"ripemd160", [=](unsigned char* o, uint32_t* l) { return CommUtil_ripemd160(d, 20, o, l); }, 20, true, false},
        {"sm3", [=](unsigned char* o, uint32_t* l) { return CommUtil_sm3(d, 20, o, l); }, 32, true, false},
        {"keccak-256", [=](unsigned char* o, uint32_t* l) { return CommUtil_sha3(d, 20, o, l); }, 32, true, false},
        {"hmac sha1", [=](unsigned char* o, uint32_t* l) { return CommUtil_hmac_sha1(d, 5, d, 20, o, l); }, 20, true, false},
        {"hmac sha256", [=](unsigned char* o, uint32_t* l) { return CommUtil_hmac_sha256(d, 5, d, 20, o, l); }, 32, true, false},
        {"hmac sha512", [=](unsigned char* o, uint32_t* l) { return CommUtil_hmac_sha512(d, 5, d, 20, o, l); }, 64, true, false},
        {"pbkdf2", [=](unsigned char* o, uint32_t* l) { return CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, d, 8, d, 8, 2, 300, o, l); }, 38, false, true},
        {"base64 encode", [=](unsigned char* o, uint32_t* l) { return CommUtil_EncodeBase64(d, 4, reinterpret_cast<char*>(o), l); }, 9, true, true},
        {"base64 decode", [=](unsigned char* o, uint32_t* l) { return CommUtil_DecodeBase64("Zm9vYmE=", 8, o, l); }, 5, true, true},
        {"sm2 genkey public", [=](unsigned char* o, uint32_t* l) {
             // Key generation has two outputs. The private one gets a local buffer of full size,
             // so that only the public one is put to the test.
             unsigned char priv[32];
             uint32_t privLen = 32;
             return CommUtil_sm2_genkey(o, l, priv, &privLen); }, 64, false, true},
        {"sm2 genkey private", [=](unsigned char* o, uint32_t* l) {
             // The mirror case: the public key has full room and the private key buffer is the one
             // being varied.
             unsigned char pub[64];
             uint32_t pubLen = 64;
             return CommUtil_sm2_genkey(pub, &pubLen, o, l); }, 32, false, true},
        {"sm2 signature", [=](unsigned char* o, uint32_t* l) { return CommUtil_sm2_signature(In().sm2Priv.data(), 32, nullptr, 0, d, 20, o, l); }, 64, true, true},
        {"sm2 digest signature", [=](unsigned char* o, uint32_t* l) { return CommUtil_sm2_signature_core(In().sm2Priv.data(), 32, In().digest.data(), 32, o, l); }, 64, true, true},
        {"sm2 decrypt", [=](unsigned char* o, uint32_t* l) { return CommUtil_sm2_decrypt(In().sm2Priv.data(), 32, In().sm2Cipher.data(), 116, o, l); }, 20, true, true},
        {"ec public", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_private2public_ex(1, In().ecPriv.data(), 32, o, l); }, 64, true, true},
        {"ed public", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_private2public_ex(2, In().ecPriv.data(), 32, o, l); }, 64, true, true, 32},
        {"compress", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_point2compress_ex(0, In().ecPub.data(), 64, o, l); }, 33, true, true},
        {"decompress", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_compress2point_ex(0, In().compressed.data(), 33, o, l); }, 64, true, true},
        {"point add", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_point_add_ex(0, In().ecPub.data(), 64, In().ecPub.data(), 64, o, l); }, 64, true, true},
        {"order", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_get_order_ex(3, o, l); }, 32, true, true},
        {"ecdsa signature", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_signature_ex(0, In().ecPriv.data(), 32, nullptr, 0, In().digest.data(), 32, o, l); }, 64, true, true},
        {"ed signature", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_signature_ex(2, In().ecPriv.data(), 32, nullptr, 0, d, 20, o, l); }, 64, true, true},
        {"recover", [=](unsigned char* o, uint32_t* l) { return CommUtil_ec_recover_public_ex(0, In().recid, In().digest.data(), 32, In().ecSig.data(), 64, o, l); }, 64, true, true},
    };
}

// Takes each row through three calls: a null output, a buffer one byte short, and one that fits
// exactly. The checks are non-fatal, so a row that fails doesn't hide the rows after it.
TEST(CommCryptoConvention, NullShortAndExactBuffers) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // Starts at 0 so that a size reported by the null call must have been stored by the
        // helper.
        uint32_t len = 0;
        if (row.nullOutGivesSize) {
            EXPECT_EQ(UTIL_OK, row.call(nullptr, &len));
            EXPECT_EQ(row.needed, len);
        } else {
            EXPECT_EQ(UTIL_ARGUMENTBAD, row.call(nullptr, &len));
        }

        // The heap block has exactly the capacity that is announced, so even one byte written
        // before the refusal would be out of bounds.
        len = row.needed - 1;
        std::unique_ptr<unsigned char[]> shortOut(new unsigned char[len]);
        EXPECT_EQ(UTIL_BUFFER_TOO_SMALL, row.call(shortOut.get(), &len));
        // For example, a padded 3DES row goes in with 23 and comes back with 24, while SHA-512
        // goes in with 63 and stays at 63.
        EXPECT_EQ(row.shortStoresNeeded ? row.needed : row.needed - 1, len);

        // Set again because the refused call may or may not have changed it, depending on the row.
        len = row.needed;
        std::unique_ptr<unsigned char[]> exact(new unsigned char[len]);
        EXPECT_EQ(UTIL_OK, row.call(exact.get(), &len));
        EXPECT_EQ(row.produced != 0 ? row.produced : row.needed, len);
    }
}

// The helpers are called while the table is being initialised, from top to bottom; the loop at the
// end only compares the codes they returned.
TEST(CommCryptoConvention, Refusals) {
    const Inputs& in = In();
    const unsigned char* d = in.data.data();
    Bytes out(256);
    // Shared by all rows and not reset between them. A new row must not leave it smaller than a
    // later row needs, or that row would meet a capacity refusal instead of the one it expects.
    uint32_t len = 256;
    // Also stands in as the signature in the two SM2 verify rows. Its content doesn't matter,
    // because the wrong length is refused first.
    unsigned char* o = out.data();
    char* text = reinterpret_cast<char*>(o);
    // 24 bytes long, which also covers the 16-byte key of the AES-128 rows.
    const unsigned char* k = in.key24.data();
    const unsigned char* iv = in.iv.data();
    const unsigned char* p = in.ecPub.data();
    const unsigned char* e = in.digest.data();
    const unsigned char* priv = in.ecPriv.data();
    const unsigned char* sm2Priv = in.sm2Priv.data();
    const unsigned char* cipher = in.sm2Cipher.data();
    struct Case {
        const char* name;
        // The result of a call that has already been made, not something to run later.
        uint32_t code;
        uint32_t expected;
    };
    // Null pointers and wrong lengths give UTIL_ARGUMENTBAD, often one byte off the valid size:
    // 31, 33, 63, 65, or 95, just under the 96 bytes an SM2 ciphertext has without a message.
    // Faults found later have other codes: a partial block fails the final step, bad Base64 text
    // and a zero EC key give UTIL_CRYPTO_FAIL, and a zero SM2 key fails at initialisation. Ed
    // public keys have 32 bytes, so 64 is wrong there though right for the other curves. Keccak
    // and HMAC refuse empty data, which the SHA-1 and SHA-256 helpers accept.
    const Case cases[] = {
        {"3des null key", CommUtil_3des_ede3_ecb(nullptr, d, 16, o, &len, 0, 1), UTIL_ARGUMENTBAD},
        {"3des zero length", CommUtil_3des_ede3_cbc(k, iv, d, 0, o, &len, 0, 1), UTIL_ARGUMENTBAD},
        {"aes128 null iv", CommUtil_aes128_cbc(k, nullptr, d, 16, o, &len, 0, 1), UTIL_ARGUMENTBAD},
        {"aes128 partial block", CommUtil_aes128_ecb(k, d, 20, o, &len, 0, 1), UTIL_CRYPTO_FINAL_FAIL},
        {"mac null iv", CommUtil_2des_mac8(k, nullptr, d, 16, o, &len), UTIL_ARGUMENTBAD},
        {"mac zero length", CommUtil_2des_mac8(k, iv, d, 0, o, &len), UTIL_ARGUMENTBAD},
        {"mac partial block", CommUtil_2des_mac8(k, iv, d, 12, o, &len), UTIL_CRYPTO_FINAL_FAIL},
        {"sha512 null out_len", CommUtil_sha512(d, 4, o, nullptr), UTIL_ARGUMENTBAD},
        {"keccak empty", CommUtil_sha3(d, 0, o, &len), UTIL_ARGUMENTBAD},
        {"keccak null data", CommUtil_sha3(nullptr, 4, o, &len), UTIL_ARGUMENTBAD},
        {"hmac empty data", CommUtil_hmac_sha256(d, 4, d, 0, o, &len), UTIL_ARGUMENTBAD},
        {"hmac null key with length", CommUtil_hmac_sha1(nullptr, 4, d, 4, o, &len), UTIL_ARGUMENTBAD},
        {"pbkdf2 null prf", CommUtil_pbkdf2(nullptr, 20, d, 4, d, 4, 1, 160, o, &len), UTIL_ARGUMENTBAD},
        {"pbkdf2 zero iterations", CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, d, 4, d, 4, 0, 160, o, &len), UTIL_ARGUMENTBAD},
        {"pbkdf2 zero bits", CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, d, 4, d, 4, 1, 0, o, &len), UTIL_ARGUMENTBAD},
        {"pbkdf2 empty password", CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, d, 0, d, 4, 1, 160, o, &len), UTIL_ARGUMENTBAD},
        {"base64 empty", CommUtil_EncodeBase64(d, 0, text, &len), UTIL_ARGUMENTBAD},
        {"base64 null text", CommUtil_DecodeBase64(nullptr, 4, o, &len), UTIL_ARGUMENTBAD},
        {"base64 bad text", CommUtil_DecodeBase64("Zm9v*", 5, o, &len), UTIL_CRYPTO_FAIL},
        {"genkey null private", CommUtil_sm2_genkey(o, &len, nullptr, &len), UTIL_ARGUMENTBAD},
        {"sm2 sign key 31", CommUtil_sm2_signature(sm2Priv, 31, nullptr, 0, d, 4, o, &len), UTIL_ARGUMENTBAD},
        {"sm2 sign empty message", CommUtil_sm2_signature(sm2Priv, 32, nullptr, 0, d, 0, o, &len), UTIL_ARGUMENTBAD},
        {"sm2 verify signature 63", CommUtil_sm2_verify_signature(in.sm2Pub.data(), 64, nullptr, 0, d, 4, o, 63), UTIL_ARGUMENTBAD},
        {"sm2 verify key 65", CommUtil_sm2_verify_signature(in.sm2Pub.data(), 65, nullptr, 0, d, 4, o, 64), UTIL_ARGUMENTBAD},
        {"sm2 digest 20", CommUtil_sm2_signature_core(sm2Priv, 32, e, 20, o, &len), UTIL_ARGUMENTBAD},
        {"sm2 decrypt 95", CommUtil_sm2_decrypt(sm2Priv, 32, cipher, 95, o, &len), UTIL_ARGUMENTBAD},
        {"sm2 decrypt zero key", CommUtil_sm2_decrypt(Bytes(32, 0).data(), 32, cipher, 116, o, &len), UTIL_CRYPTO_INIT_FAIL},
        {"ec private 33", CommUtil_ec_private2public_ex(0, priv, 33, o, &len), UTIL_ARGUMENTBAD},
        {"ec zero private", CommUtil_ec_private2public_ex(0, Bytes(32, 0).data(), 32, o, &len), UTIL_CRYPTO_FAIL},
        {"ec point 63", CommUtil_ec_point2compress_ex(1, p, 63, o, &len), UTIL_ARGUMENTBAD},
        {"ec add null q", CommUtil_ec_point_add_ex(0, p, 64, nullptr, 64, o, &len), UTIL_ARGUMENTBAD},
        {"ec infinity null", CommUtil_ec_point_is_infinity_ex(0, nullptr, 64), UTIL_ARGUMENTBAD},
        {"ec order null out_len", CommUtil_ec_get_order_ex(0, o, nullptr), UTIL_ARGUMENTBAD},
        {"ec sign empty digest", CommUtil_ec_signature_ex(0, priv, 32, nullptr, 0, e, 0, o, &len), UTIL_ARGUMENTBAD},
        {"ec sign public 63", CommUtil_ec_signature_ex(0, priv, 32, p, 63, e, 32, o, &len), UTIL_ARGUMENTBAD},
        {"ec verify digest 31", CommUtil_ec_verify_signature_ex(0, p, 64, e, 31, in.ecSig.data(), 64), UTIL_ARGUMENTBAD},
        {"ec recover signature 63", CommUtil_ec_recover_public_ex(1, 0, e, 32, in.ecSig.data(), 63, o, &len), UTIL_ARGUMENTBAD},
        {"ed sign public 64", CommUtil_ec_signature_ex(2, priv, 32, p, 64, e, 32, o, &len), UTIL_ARGUMENTBAD},
        {"ed verify public 64", CommUtil_ec_verify_signature_ex(2, p, 64, e, 32, in.ecSig.data(), 64), UTIL_ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        // The name is added to the message because all rows share this one line.
        EXPECT_EQ(c.expected, c.code) << c.name;
    }
}

}  // namespace
