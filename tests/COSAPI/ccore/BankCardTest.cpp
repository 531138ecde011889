// The CCore TF card's bank family over the message channel to the simulated
// card: key pairs made and exported, main and work keys imported wrapped,
// work-key encryption and certificates in 4,000-byte pieces, each result
// checked with OpenSSL; the reply checks and the refusals that send nothing.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "APIs/WJETAPI/WJETAPI.h"
#include "APIs/WJETAPI/WJETAPI_CCoreTF.h"
#include "COSAPI/LocalDevice.h"
#include "Protocols/RecvParser_SKF.h"
#include "tfcard/TfCard.h"

namespace {

using simtfcard::BankApplet;
using simtfcard::Bytes;
using simtfcard::TfCard;

constexpr _COSAPI_COSTYPE kCosType = 43;
// Both ids are 13 bytes and are passed as bare pointers with no length, so an id must keep that
// size. The import and encrypt frames below count on it.
const Bytes kKeyId = {'M', 'A', 'I', 'N', '-', 'K', 'E', 'Y', '-', '0', '0', '0', '1'};
const Bytes kWorkKeyId = {'W', 'O', 'R', 'K', '-', 'K', 'E', 'Y', '-', '0', '0', '0', '7'};

// A failed draw is recorded without stopping the test, and the keys and data differ on each run.
// Expected values must therefore be computed from the returned bytes, not written as constants.
Bytes randomBytes(size_t n) {
    Bytes out(n);
    EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The exported key as OpenSSL's: an RSA modulus (exponent 65537) or SM2 X Y.
EVP_PKEY* publicKeyOf(const Bytes& exported) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // Length alone tells the kinds apart: an SM2 key is X and Y at 32 bytes each, while the RSA
    // moduli exported here are 128, 144 or 256 bytes.
    const bool sm2 = exported.size() == 64;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // The builder keeps references to pushed numbers and buffers until OSSL_PARAM_BLD_to_param
    // copies them. The point, n and e are therefore declared outside the branches; a buffer local
    // to a branch would dangle.
    Bytes point;
    if (sm2) {
        // OpenSSL wants the encoded point, so the uncompressed-form marker 0x04 goes in front of
        // the 64 bytes, giving 65.
        point = concat({{0x04}, exported});
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    } else {
        n = BN_bin2bn(exported.data(), static_cast<int>(exported.size()), nullptr);
        e = BN_new();
        BN_set_word(e, 65537);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, sm2 ? "SM2" : "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    // On the SM2 path n and e are still null, which BN_free accepts.
    BN_free(n);
    BN_free(e);
    // Ownership passes to the caller, which must call EVP_PKEY_free, as wrapUnder does.
    return key;
}

// Wraps a key under the card's exported public key.
Bytes wrapUnder(const Bytes& exported, const Bytes& key) {
    EVP_PKEY* pub = publicKeyOf(exported);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    // PKCS#1 padding is an RSA setting, so an SM2 context, recognised again by the 64-byte export,
    // keeps its defaults.
    if (exported.size() != 64) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    }
    // The call with a null output gives only an upper bound. The second call takes length as the
    // capacity and sets it to the bytes written, which can be fewer for SM2 because its ciphertext
    // is DER-encoded. Without the final resize, stray trailing bytes would go to the card.
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, nullptr, &length, key.data(), key.size()), 1);
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &length, key.data(), key.size()), 1);
    out.resize(length);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pub);
    return out;
}

// ECB without padding: alg 1 two-key 3DES, alg 2 SM4.
Bytes ecb(uint32_t alg, const Bytes& key, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // One spare block is the room OpenSSL asks for beyond the input; the resize at the end drops
    // what was not written.
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, alg == 1 ? EVP_des_ede_ecb() : EVP_sm4_ecb(), nullptr, key.data(), nullptr,
                                encrypt ? 1 : 0),
              1);
    // With padding off the output is as long as the input, but the input must be whole blocks, 8
    // bytes for 3DES and 16 for SM4, or EVP_CipherFinal_ex fails. The 16-byte keys and the
    // 10,000-byte text (625 blocks of 16) both fit.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Expected codes for card refusals come from the parser's own mapping, so the tests using this
// check that the status word reaches the caller, not which code it is mapped to.
uint32_t cardCode(uint16_t sw) { return RecvParser_SKF::receiveData2COSRet(sw); }

// Fixture that connects a real device instance to a simulated card, so that a test can call the
// bank family on one side and look at the recorded APDUs and the applet's state on the other. A
// usual check takes sent() as a mark, makes a call, then reads apdusSince(mark).
class BankCardRig : public ::testing::Test {
protected:
    BankCardRig() : m_device(kCosType, m_card.path()) {}
    // A fatal failure here keeps the test body from running, which is what lets bank() dereference
    // wjetAPI() without a check of its own.
    void SetUp() override {
        ASSERT_EQ(m_device.connectResult(), OK);
        ASSERT_NE(m_device.instance().wjetAPI(), nullptr);
    }
    WJETAPI& bank() { return *m_device.instance().wjetAPI(); }
    void* h() { return m_device.handle(); }
    size_t sent() const { return m_card.apdus().size(); }
    // The list is held in a local so that both iterators come from the same vector. The mark must
    // come from an earlier sent(), since a value past the end would give an invalid range.
    std::vector<Bytes> apdusSince(size_t from) const {
        const auto all = m_card.apdus();
        return std::vector<Bytes>(all.begin() + static_cast<long>(from), all.end());
    }
    Bytes exportKey(uint32_t keyNo) {
        // 300 bytes leave room for the largest key exported here, a 256-byte RSA-2048 modulus. The
        // length goes in as capacity and comes back as the size of the key.
        Bytes out(300);
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(bank().exportPubKey(h(), nullptr, keyNo, out.data(), &length), OK);
        out.resize(length);
        return out;
    }
    // A main key under pair 1 and a work key under it; returns the work key.
    Bytes loadKeys(uint32_t mainAlg, uint32_t workAlg) {
        // Pair 1 must already have been generated, since the main key is wrapped under its
        // exported public half. The main key's algorithm then wraps the work key, while workAlg
        // only says how the work key will be used.
        const Bytes mainKey = randomBytes(16);
        const Bytes wrapped = wrapUnder(exportKey(1), mainKey);
        EXPECT_EQ(bank().importMainKey(h(), nullptr, kKeyId.data(), wrapped.data(),
                                       static_cast<uint32_t>(wrapped.size()), 16, mainAlg),
                  OK);
        const Bytes workKey = randomBytes(16);
        // Without padding the 16-byte work key stays 16 bytes when wrapped, which is the data
        // length passed to importWorkKey.
        const Bytes wrappedWork = ecb(mainAlg, mainKey, workKey, true);
        EXPECT_EQ(bank().importWorkKey(h(), nullptr, kWorkKeyId.data(), wrappedWork.data(), 16, 16, workAlg, 0x5A,
                                       0xA5),
                  OK);
        return workKey;
    }

    // Members are built in declaration order, and the device's constructor takes the card's path,
    // so the card must stay declared first. It is also destroyed last, after the device that uses
    // it.
    TfCard m_card;
    LocalDevice m_device;
};

// Each row gives the arguments, the P1 and P2 they must turn into, and the exported size. P1 is
// alg + 1; for RSA, P2 is 0, 1 or 2 for 1024, 1152 or 2048 bits. The last two rows generate pair 1
// again, as SM2 and then as RSA-2048, so a new pair must fully replace the old one.
TEST_F(BankCardRig, KeyPairsAreMadeExportedAndTakeAWrappedMainKey) {
    const struct {
        uint32_t keyNo, alg, bits;
        uint8_t p1, p2;
        size_t exported;
    } pairs[] = {{1, 0, 1024, 0x01, 0x00, 128}, {2, 0, 1152, 0x01, 0x01, 144}, {3, 1, 256, 0x02, 0x00, 64},
                 {1, 1, 256, 0x02, 0x00, 64},   {1, 0, 2048, 0x01, 0x02, 256}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.bits);
        ASSERT_EQ(bank().genKeyPair(h(), nullptr, pair.keyNo, pair.alg, pair.bits), OK);
        // The three bytes after P2 are an extended length, here 00 00 01 for the single key-number
        // byte.
        EXPECT_EQ(m_card.apdus().back(),
                  (Bytes{0x80, 0x48, pair.p1, pair.p2, 0x00, 0x00, 0x01, static_cast<uint8_t>(pair.keyNo)}));
        // The second state byte gives the kind of pair, 1 for RSA and 2 for SM2, and so has to
        // change when pair 1 is regenerated with the other algorithm.
        std::array<uint8_t, 2> state{};
        ASSERT_EQ(bank().keyLoaded(h(), nullptr, pair.keyNo, &state), OK);
        EXPECT_EQ(state, (std::array<uint8_t, 2>{0x01, static_cast<uint8_t>(pair.alg == 0 ? 0x01 : 0x02)}));
        const Bytes key = exportKey(pair.keyNo);
        EXPECT_EQ(key.size(), pair.exported);
        EXPECT_EQ(m_card.apdus().back(),
                  (Bytes{0x80, 0x4A, static_cast<uint8_t>(pair.keyNo), 0x00, 0x00, 0x00, 0x00}));
        // importMainKey takes no key number and the card unwraps with pair 1, so the exports of
        // pairs 2 and 3 are checked for size only.
        if (pair.keyNo != 1) continue;
        // The exported key wraps a main key that the card unwraps.
        const Bytes mainKey = randomBytes(16);
        const Bytes wrapped = wrapUnder(key, mainKey);
        ASSERT_EQ(bank().importMainKey(h(), nullptr, kKeyId.data(), wrapped.data(),
                                       static_cast<uint32_t>(wrapped.size()), 16, 2),
                  OK);
        // The body is the 13-byte id, one byte for the key length (0x10) and the wrapped key,
        // hence 14 + wrapped. Under RSA-1024 that is 142, sent as 00 00 8E; under RSA-2048 it is
        // 270, sent as 00 01 0E, which needs the second length byte.
        EXPECT_EQ(m_card.apdus().back(),
                  concat({{0x80, 0x4C, 0x00, 0x02, 0x00, static_cast<uint8_t>((14 + wrapped.size()) >> 8),
                           static_cast<uint8_t>(14 + wrapped.size())},
                          kKeyId,
                          {0x10},
                          wrapped}));
        // The applet's stored key is compared directly, because a success status alone would not
        // show that the card unwrapped the right bytes.
        EXPECT_EQ(m_card.inspectBank([](const BankApplet& b) { return b.mainKey(); }), mainKey);
    }
    // The capacity is exactly the 13 characters of the id, so this also shows that an exact fit is
    // accepted.
    Bytes id(13);
    uint32_t length = 13;
    ASSERT_EQ(bank().getKeyID(h(), nullptr, 3, id.data(), &length), OK);
    EXPECT_EQ(std::string(id.begin(), id.end()), "KEYPAIR-00003");
    EXPECT_EQ(m_card.apdus().back(), (Bytes{0x80, 0x42, 0x03, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(BankCardRig, WorkKeysEncryptAndDecryptInPieces) {
    ASSERT_EQ(bank().genKeyPair(h(), nullptr, 1, 0, 1024), OK);
    for (uint32_t alg : {1u, 2u}) {
        SCOPED_TRACE(alg);
        const Bytes workKey = loadKeys(alg, alg);
        // Key id, the 16 wrapped bytes, then the two extra bytes.
        const Bytes imported = m_card.apdus().back();
        // The whole command is 7 header bytes + 13 + 16 + 2 = 38, and its length field 0x1F is the
        // 31 bytes after the header. P2 carries the work key's algorithm.
        ASSERT_EQ(imported.size(), 38u);
        EXPECT_EQ(Bytes(imported.begin(), imported.begin() + 20),
                  concat({{0x80, 0x4E, 0x00, static_cast<uint8_t>(alg), 0x00, 0x00, 0x1F}, kWorkKeyId}));
        EXPECT_EQ(Bytes(imported.end() - 2, imported.end()), (Bytes{0x5A, 0xA5}));
        EXPECT_EQ(m_card.inspectBank([](const BankApplet& b) { return b.workKey(kWorkKeyId); }), workKey);

        // 10,000 bytes split into pieces of 4000, 4000 and 2000. All of them are whole blocks for
        // both ciphers, so each piece can be encrypted without padding.
        const Bytes plain = randomBytes(10000);
        const size_t before = sent();
        // A null output runs the whole encryption and gives the length.
        uint32_t length = 0;
        ASSERT_EQ(bank().encryptWithWorkKey(h(), nullptr, plain.data(), 10000, kWorkKeyId.data(), nullptr, &length),
                  OK);
        EXPECT_EQ(length, 10000u);
        const auto apdus = apdusSince(before);
        ASSERT_EQ(apdus.size(), 4u);
        // The opening command has P1 00 and carries 15 bytes: the key id and the total length,
        // 0x2710 = 10,000.
        EXPECT_EQ(apdus[0], concat({{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x0F}, kWorkKeyId, {0x27, 0x10}}));
        // P1 is 01 while more pieces follow and 02 on the last one. The length field of a full
        // piece is 00 0F A0 (4000), and that of the last is 00 07 D0 (2000).
        const uint8_t p1s[] = {0x01, 0x01, 0x02};
        const size_t sizes[] = {4000, 4000, 2000};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Bytes(apdus[i + 1].begin(), apdus[i + 1].begin() + 7),
                      (Bytes{0x80, 0x50, p1s[i], 0x00, 0x00, static_cast<uint8_t>(sizes[i] >> 8),
                             static_cast<uint8_t>(sizes[i])}));
        }
        Bytes cipher(10000);
        length = 10000;
        ASSERT_EQ(bank().encryptWithWorkKey(h(), nullptr, plain.data(), 10000, kWorkKeyId.data(), cipher.data(),
                                            &length),
                  OK);
        // ECB blocks do not depend on each other, so the joined pieces must equal a single pass by
        // OpenSSL over the whole text. A piece lost, repeated or out of order would break the
        // match.
        EXPECT_EQ(cipher, ecb(alg, workKey, plain, true));
        Bytes back(10000);
        ASSERT_EQ(bank().decryptWithWorkKey(h(), nullptr, cipher.data(), 10000, kWorkKeyId.data(), back.data(),
                                            &length),
                  OK);
        EXPECT_EQ(back, plain);
        // Decryption differs in its instruction byte, 0x52 against 0x50 for encryption.
        EXPECT_EQ(m_card.apdus().back()[1], 0x52);
    }
}

TEST_F(BankCardRig, CertificatesTravelInPieces) {
    uint32_t space = 0;
    ASSERT_EQ(bank().getFreeSpaceSize(h(), nullptr, &space), OK);
    EXPECT_EQ(space, BankApplet::kCertSpace);
    // The lengths sit on the 4,000-byte limit: 4000 fits in one piece, 4001 leaves a second piece
    // of one byte, and 8000 must end after two with no empty third. The ids 0x0102 and 0xA1B2C3D4
    // have differing bytes, so a wrong byte order would show.
    const struct {
        uint32_t certId;
        uint32_t length;
        std::vector<uint8_t> p1s;
    } certs[] = {{7, 1500, {0x02}},
                 {0x0102, 4000, {0x02}},
                 {0xA1B2C3D4, 4001, {0x01, 0x02}},
                 {9, 8000, {0x01, 0x02}},
                 {10, 10001, {0x01, 0x01, 0x02}}};
    uint32_t stored = 0;
    for (const auto& c : certs) {
        SCOPED_TRACE(c.length);
        const Bytes cert = randomBytes(c.length);
        size_t before = sent();
        ASSERT_EQ(bank().writeCert(h(), nullptr, c.certId, cert.data(), c.length), OK);
        auto apdus = apdusSince(before);
        ASSERT_EQ(apdus.size(), 1 + c.p1s.size());
        // The header command carries six bytes, the total length in two and the id in four, high
        // byte first. P2 repeats the id's low byte: for 0xA1B2C3D4 it is D4, and the length 4001
        // goes as 0F A1.
        EXPECT_EQ(apdus[0], (Bytes{0x80, 0x82, 0x00, static_cast<uint8_t>(c.certId), 0x00, 0x00, 0x06,
                                   static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length),
                                   static_cast<uint8_t>(c.certId >> 24), static_cast<uint8_t>(c.certId >> 16),
                                   static_cast<uint8_t>(c.certId >> 8), static_cast<uint8_t>(c.certId)}));
        for (size_t i = 0; i < c.p1s.size(); ++i) EXPECT_EQ(apdus[i + 1][2], c.p1s[i]);
        EXPECT_EQ(m_card.inspectBank([&](const BankApplet& b) { return b.cert(c.certId); }), cert);
        stored += c.length;

        before = sent();
        Bytes out(c.length);
        // The capacity is exactly the certificate's length, so the read must not ask for any
        // slack.
        uint32_t length = c.length;
        ASSERT_EQ(bank().readCert(h(), nullptr, c.certId, out.data(), &length), OK);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(out, cert);
        apdus = apdusSince(before);
        // Reading mirrors writing: one command to learn the total, then one for each piece.
        ASSERT_EQ(apdus.size(), 1 + c.p1s.size());
        uint32_t left = c.length;
        for (size_t i = 0; i < c.p1s.size(); ++i) {
            // Each read command names the size it wants. For 4001 bytes that is 0F A0 with P1 01,
            // then 00 01 with P1 02.
            const uint32_t piece = std::min(left, 4000u);
            EXPECT_EQ(apdus[i + 1], (Bytes{0x80, 0x84, c.p1s[i], 0x00, 0x00, 0x00, 0x02,
                                           static_cast<uint8_t>(piece >> 8), static_cast<uint8_t>(piece)}));
            left -= piece;
        }
    }
    ASSERT_EQ(bank().getFreeSpaceSize(h(), nullptr, &space), OK);
    // Free space falls by the certificates' bytes alone, 27,502 for the five rows, with nothing
    // added per entry.
    EXPECT_EQ(space, BankApplet::kCertSpace - stored);

    // P1 selects the scope: 01 deletes the certificate whose four-byte id follows, and 00 deletes
    // them all and has no body.
    ASSERT_EQ(bank().deleteCert(h(), nullptr, 0x0102), OK);
    EXPECT_EQ(m_card.apdus().back(), (Bytes{0x80, 0x86, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x02}));
    EXPECT_FALSE(m_card.inspectBank([](const BankApplet& b) { return b.cert(0x0102); }));
    ASSERT_EQ(bank().deleteAllCerts(h(), nullptr), OK);
    EXPECT_EQ(m_card.apdus().back(), (Bytes{0x80, 0x86, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(bank().getFreeSpaceSize(h(), nullptr, &space), OK);
    EXPECT_EQ(space, BankApplet::kCertSpace);
}

TEST_F(BankCardRig, ABrokenTransferStopsAtTheFailingPiece) {
    const Bytes cert = randomBytes(10000);
    // Two commands get the card's own answers and the third gets the refusal. Those are the
    // header, the first piece and the second piece, so 3 commands go out where a full 10,000-byte
    // write needs 4.
    m_card.answerAfter(2, {0x6A, 0x84});
    size_t before = sent();
    EXPECT_EQ(bank().writeCert(h(), nullptr, 5, cert.data(), 10000), cardCode(0x6A84));
    EXPECT_EQ(apdusSince(before).size(), 3u);

    // A certificate piece shorter or longer than asked is not the one the
    // card announced.
    ASSERT_EQ(bank().writeCert(h(), nullptr, 5, cert.data(), 4001), OK);
    // For a 4001-byte certificate the first piece asked for is 4000 bytes, so the two answers miss
    // it by one either way. The header is answered normally and only the piece is replaced.
    for (const Bytes& piece : {Bytes(3999, 0x11), Bytes(4001, 0x11)}) {
        Bytes answer = piece;
        // The success status is appended so that the length is the only thing wrong with the
        // reply.
        answer.insert(answer.end(), {0x90, 0x00});
        m_card.answerAfter(1, answer);
        // Filling the buffer with 0xEE makes a partial copy visible. A failed read has to leave
        // both the buffer and the length as they were.
        Bytes out(8000, 0xEE);
        uint32_t length = 8000;
        EXPECT_EQ(bank().readCert(h(), nullptr, 5, out.data(), &length), IN_DATA_INVALID);
        EXPECT_EQ(length, 8000u);
        EXPECT_EQ(out, Bytes(8000, 0xEE));
    }
    // A header of 00 00: nothing more is asked.
    m_card.answerOnce({0x00, 0x00, 0x90, 0x00});
    before = sent();
    uint32_t length = 50;
    Bytes out(50);
    EXPECT_EQ(bank().readCert(h(), nullptr, 5, out.data(), &length), OK);
    // An empty certificate is a success that sets the length to 0, unlike the failed reads above,
    // which leave it alone.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(apdusSince(before).size(), 1u);
}

TEST_F(BankCardRig, DestroyAsksForEveryPartAndReportsTheFirstRefusal) {
    ASSERT_EQ(bank().genKeyPair(h(), nullptr, 1, 0, 1024), OK);
    ASSERT_EQ(bank().genKeyPair(h(), nullptr, 3, 1, 256), OK);
    loadKeys(1, 2);
    // The first command reaches the card and the second gets this refusal in place of the card's
    // own handling. The remaining two must still be sent, so one failure does not leave later keys
    // on the card.
    m_card.answerAfter(1, {0x6A, 0x88});
    const size_t before = sent();
    EXPECT_EQ(bank().destroySEKey(h(), nullptr), cardCode(0x6A88));
    const auto apdus = apdusSince(before);
    ASSERT_EQ(apdus.size(), 4u);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(apdus[i], (Bytes{0x80, 0x54, i, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(m_card.inspectBank([](const BankApplet& b) { return b.mainKey(); }));
    EXPECT_TRUE(m_card.inspectBank([](const BankApplet& b) { return b.hasPair(1); }));  // its refusal
    EXPECT_FALSE(m_card.inspectBank([](const BankApplet& b) { return b.hasPair(3); }));
    // By now the main key and pair 3 are already gone, so success here also shows that destroying
    // an absent part is not an error on the simulated card.
    EXPECT_EQ(bank().destroySEKey(h(), nullptr), OK);
    EXPECT_FALSE(m_card.inspectBank([](const BankApplet& b) { return b.hasPair(1); }));
}

TEST_F(BankCardRig, IdentityFlashIdAndReplyChecks) {
    Bytes out(64);
    uint32_t length = 64;
    ASSERT_EQ(bank().whoAmI(h(), nullptr, out.data(), &length), OK);
    Bytes expected = BankApplet::kWhoAmI;
    // The library adds 0x30 to bytes 9 to 12 of the card's answer, which turns a value from 0 to 9
    // into its ASCII digit. The expected identity gets the same change.
    for (size_t i = 9; i <= 12; ++i) expected[i] = static_cast<uint8_t>(expected[i] + 0x30);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected);
    EXPECT_EQ(m_card.apdus().back(), (Bytes{0x80, 0x56, 0x00, 0x00, 0x00, 0x00, 0x00}));
    length = 64;
    ASSERT_EQ(bank().getFlashID(h(), nullptr, out.data(), &length), OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), BankApplet::kFlashId);
    EXPECT_EQ(m_card.apdus().back(), (Bytes{0x80, 0x92, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // An 11-byte identity has only bytes 9 and 10 changed.
    m_card.answerOnce({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 0x90, 0x00});
    length = 64;
    ASSERT_EQ(bank().whoAmI(h(), nullptr, out.data(), &length), OK);
    // The addition wraps within a byte: 0x09 becomes 0x39, and 0xFF + 0x30 = 0x12F is kept as
    // 0x2F.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 0x39, 0x2F}));

    const Bytes sm2Key(64, 0x42);
    // The first reply byte is the key's kind and is not copied out. Kind 02 with 63 bytes and kind
    // 01 with 127 are refused, one short of the sizes that pass. Kind 03 is passed on whatever its
    // length, here 5 bytes, and a reply with no kind byte is refused.
    const struct {
        Bytes answer;
        uint32_t rc;
        size_t length;
    } exports[] = {{concat({{0x02}, sm2Key, {0x90, 0x00}}), OK, 64},
                   {concat({{0x02}, Bytes(63, 1), {0x90, 0x00}}), IN_DATA_INVALID, 0},
                   {concat({{0x01}, Bytes(128, 1), {0x90, 0x00}}), OK, 128},
                   {concat({{0x01}, Bytes(127, 1), {0x90, 0x00}}), IN_DATA_INVALID, 0},
                   {{0x03, 1, 2, 3, 4, 5, 0x90, 0x00}, OK, 5},
                   {{0x90, 0x00}, IN_DATA_INVALID, 0}};
    for (const auto& e : exports) {
        // The answers are canned, so it does not matter that pair 2 was never generated on this
        // card.
        m_card.answerOnce(e.answer);
        Bytes key(300);
        length = 300;
        EXPECT_EQ(bank().exportPubKey(h(), nullptr, 2, key.data(), &length), e.rc);
        if (e.rc == OK) {
            EXPECT_EQ(length, e.length);
        }
    }

    std::array<uint8_t, 2> state{0xEE, 0xEE};
    uint32_t space = 77;
    // Both the key state and the certificate header must be exactly two bytes, so one and three
    // are tried. Each canned answer serves a single command and has to be set again before the
    // next call.
    for (const Bytes& answer : {Bytes{0x01, 0x90, 0x00}, Bytes{0x01, 0x02, 0x03, 0x90, 0x00}}) {
        m_card.answerOnce(answer);
        EXPECT_EQ(bank().keyLoaded(h(), nullptr, 1, &state), IN_DATA_INVALID);
        m_card.answerOnce(answer);
        uint32_t outLen = 10;
        EXPECT_EQ(bank().readCert(h(), nullptr, 1, out.data(), &outLen), IN_DATA_INVALID);
    }
    EXPECT_EQ(state, (std::array<uint8_t, 2>{0xEE, 0xEE}));
    // Only the size of the state is checked; the two bytes are handed over whatever their values.
    m_card.answerOnce({0xAB, 0xCD, 0x90, 0x00});
    ASSERT_EQ(bank().keyLoaded(h(), nullptr, 1, &state), OK);
    EXPECT_EQ(state, (std::array<uint8_t, 2>{0xAB, 0xCD}));
    // Free space must be exactly three bytes, high byte first. Four are refused and leave the 77
    // in place, while 01 00 00 gives 65,536.
    m_card.answerOnce({0x01, 0x00, 0x00, 0x00, 0x90, 0x00});
    EXPECT_EQ(bank().getFreeSpaceSize(h(), nullptr, &space), IN_DATA_INVALID);
    EXPECT_EQ(space, 77u);
    m_card.answerOnce({0x01, 0x00, 0x00, 0x90, 0x00});
    ASSERT_EQ(bank().getFreeSpaceSize(h(), nullptr, &space), OK);
    EXPECT_EQ(space, 65536u);
    // A card refusal and a reply shorter than a status word.
    m_card.answerOnce({0x6A, 0x88});
    EXPECT_EQ(bank().getFreeSpaceSize(h(), nullptr, &space), cardCode(0x6A88));
    m_card.answerOnce({0x90});
    EXPECT_EQ(bank().getFreeSpaceSize(h(), nullptr, &space), RECEIVE_DATA_INVALID);
}

TEST_F(BankCardRig, OutputBuffersAndRefusalsSendNothingOrCopyNothing) {
    // Too small by one: refused, capacity kept, nothing copied.
    Bytes out(15, 0xEE);
    uint32_t length = 15;
    EXPECT_EQ(bank().whoAmI(h(), nullptr, out.data(), &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(out, Bytes(15, 0xEE));
    // With a null output the capacity is not checked, so a length of 0 is accepted and comes back
    // as the size needed.
    length = 0;
    EXPECT_EQ(bank().getFlashID(h(), nullptr, nullptr, &length), OK);
    EXPECT_EQ(length, BankApplet::kFlashId.size());

    const size_t before = sent();
    const uint8_t in[16] = {};
    // The opening commands carry the total length in two bytes, so 65,535 is the most they can
    // state; this buffer is one byte longer.
    const Bytes big(0x10000, 0x01);
    std::array<uint8_t, 2> state{};
    // The calls run in order while the table is being initialised, and their results are compared
    // only afterwards. Any command they sent would therefore fall between the mark above and the
    // count at the end. A null output for free space is the one row with a code other than
    // ARGUMENTBAD.
    const struct {
        const char* what;
        uint32_t rc;
        uint32_t got;
    } refusals[] = {
        {"genKeyPair keyNo 0", ARGUMENTBAD, bank().genKeyPair(h(), nullptr, 0, 0, 1024)},
        {"genKeyPair keyNo 4", ARGUMENTBAD, bank().genKeyPair(h(), nullptr, 4, 0, 1024)},
        {"genKeyPair SM2 1024", ARGUMENTBAD, bank().genKeyPair(h(), nullptr, 1, 1, 1024)},
        {"genKeyPair alg 2", ARGUMENTBAD, bank().genKeyPair(h(), nullptr, 1, 2, 256)},
        {"genKeyPair RSA 4096", ARGUMENTBAD, bank().genKeyPair(h(), nullptr, 1, 0, 4096)},
        {"getKeyID keyNo 4", ARGUMENTBAD, bank().getKeyID(h(), nullptr, 4, out.data(), &length)},
        {"getKeyID null length", ARGUMENTBAD, bank().getKeyID(h(), nullptr, 1, out.data(), nullptr)},
        {"keyLoaded null", ARGUMENTBAD, bank().keyLoaded(h(), nullptr, 1, nullptr)},
        {"keyLoaded keyNo 0", ARGUMENTBAD, bank().keyLoaded(h(), nullptr, 0, &state)},
        {"exportPubKey null length", ARGUMENTBAD, bank().exportPubKey(h(), nullptr, 1, out.data(), nullptr)},
        {"main key null id", ARGUMENTBAD, bank().importMainKey(h(), nullptr, nullptr, in, 16, 16, 1)},
        {"main key null data", ARGUMENTBAD, bank().importMainKey(h(), nullptr, in, nullptr, 16, 16, 1)},
        {"main key no data", ARGUMENTBAD, bank().importMainKey(h(), nullptr, in, in, 0, 16, 1)},
        {"main key length 24", ARGUMENTBAD, bank().importMainKey(h(), nullptr, in, in, 16, 24, 1)},
        {"main key alg 0", ARGUMENTBAD, bank().importMainKey(h(), nullptr, in, in, 16, 16, 0)},
        {"main key alg 3", ARGUMENTBAD, bank().importMainKey(h(), nullptr, in, in, 16, 16, 3)},
        {"work key data 15", ARGUMENTBAD, bank().importWorkKey(h(), nullptr, in, in, 15, 16, 1, 0, 0)},
        {"work key length 8", ARGUMENTBAD, bank().importWorkKey(h(), nullptr, in, in, 16, 8, 1, 0, 0)},
        {"work key null id", ARGUMENTBAD, bank().importWorkKey(h(), nullptr, nullptr, in, 16, 16, 1, 0, 0)},
        {"work key alg 3", ARGUMENTBAD, bank().importWorkKey(h(), nullptr, in, in, 16, 16, 3, 0, 0)},
        {"encrypt nothing", ARGUMENTBAD, bank().encryptWithWorkKey(h(), nullptr, in, 0, in, out.data(), &length)},
        {"encrypt null in", ARGUMENTBAD, bank().encryptWithWorkKey(h(), nullptr, nullptr, 8, in, nullptr, &length)},
        {"decrypt null id", ARGUMENTBAD, bank().decryptWithWorkKey(h(), nullptr, in, 8, nullptr, nullptr, &length)},
        {"decrypt null length", ARGUMENTBAD, bank().decryptWithWorkKey(h(), nullptr, in, 8, in, nullptr, nullptr)},
        {"encrypt 65,536", ARGUMENTBAD,
         bank().encryptWithWorkKey(h(), nullptr, big.data(), 0x10000, in, nullptr, &length)},
        {"writeCert nothing", ARGUMENTBAD, bank().writeCert(h(), nullptr, 1, in, 0)},
        {"writeCert null", ARGUMENTBAD, bank().writeCert(h(), nullptr, 1, nullptr, 16)},
        {"writeCert 65,536", ARGUMENTBAD, bank().writeCert(h(), nullptr, 1, big.data(), 0x10000)},
        {"readCert null length", ARGUMENTBAD, bank().readCert(h(), nullptr, 1, out.data(), nullptr)},
        {"whoAmI null length", ARGUMENTBAD, bank().whoAmI(h(), nullptr, out.data(), nullptr)},
        {"getFlashID null length", ARGUMENTBAD, bank().getFlashID(h(), nullptr, out.data(), nullptr)},
        {"free space null", API_PRIVATE_INVALID, bank().getFreeSpaceSize(h(), nullptr, nullptr)},
    };
    for (const auto& r : refusals) EXPECT_EQ(r.got, r.rc) << r.what;
    EXPECT_EQ(sent(), before);
}

// Every operation, in slot order, with arguments that would pass its own
// checks: without an exchange each answers BASEAPI_INVALID before looking at
// them, and the bare family answers NOT_SUPPORTED.
TEST(BankFamily, WithoutAnExchangeOrAnOverrideNothingRuns) {
    // Bare overrides nothing, so its calls land on the base class's default for each operation.
    struct Bare : WJETAPI {};
    Bare bare;
    WJETAPI_CCoreTF noExchange(nullptr);
    const uint8_t in[16] = {};
    uint8_t out[16];
    const struct {
        WJETAPI* family;
        uint32_t rc;
    } cases[] = {{&bare, NOT_SUPPORTED}, {&noExchange, BASEAPI_INVALID}};
    for (const auto& c : cases) {
        WJETAPI& f = *c.family;
        uint32_t length = 16;
        uint32_t space = 0;
        std::array<uint8_t, 2> state{};
        // The initialisers are evaluated from first to last, so an entry's index plus one is the
        // slot number shown in a failure. Null handles are enough because the refusal comes before
        // a handle is needed.
        const uint32_t got[] = {
            f.getKeyID(nullptr, nullptr, 1, out, &length),
            f.keyLoaded(nullptr, nullptr, 1, &state),
            f.genKeyPair(nullptr, nullptr, 1, 0, 1024),
            f.exportPubKey(nullptr, nullptr, 1, out, &length),
            f.importMainKey(nullptr, nullptr, in, in, 16, 16, 1),
            f.importWorkKey(nullptr, nullptr, in, in, 16, 16, 1, 0, 0),
            f.encryptWithWorkKey(nullptr, nullptr, in, 16, in, out, &length),
            f.decryptWithWorkKey(nullptr, nullptr, in, 16, in, out, &length),
            f.destroySEKey(nullptr, nullptr),
            f.whoAmI(nullptr, nullptr, out, &length),
            f.getFlashID(nullptr, nullptr, out, &length),
            f.writeCert(nullptr, nullptr, 1, in, 16),
            f.deleteCert(nullptr, nullptr, 1),
            f.readCert(nullptr, nullptr, 1, out, &length),
            f.getFreeSpaceSize(nullptr, nullptr, &space),
            f.deleteAllCerts(nullptr, nullptr),
        };
        for (size_t slot = 0; slot < std::size(got); ++slot) EXPECT_EQ(got[slot], c.rc) << "slot " << slot + 1;
        // The length is shared by all the calls that take one, so finding it still 16 shows that
        // none of them changed it for good.
        EXPECT_EQ(length, 16u);
    }
}

}  // namespace
