// The e-wallet framer: the encrypted block (length, text, padding of the
// padding count) under AES-256-CBC, checked against OpenSSL called directly,
// and which command kinds go encrypted.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "COSAPI/Protocols/TestBytes.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdProtocal_HIDEWallet.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "sim/ByteJoin.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Seals and opens blocks with CmdProtocal_HIDEWallet and checks the result against plain AES
// through OpenSSL, using one fixed key and IV on both sides. Blocks the framer must refuse are
// built with Cbc, because encryptData adds its own length and padding. The block tests call the
// static encryptData and decryptData, while the fixture goes through wrapCmd and unwrapCmd to see
// which command sets are encrypted and how replies are split. Key byte i has the value i, and
// AES-256 needs exactly these 32 bytes.
const Bytes kKey = [] {
    Bytes k(32);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
    return k;
}();
const Bytes kIv(16, 0);

// Runs bare AES-256-CBC in either direction. The input must be whole 16-byte blocks, since no
// padding is added or removed here.
Bytes Cbc(const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), kIv.data(), encrypt ? 1 : 0);
    // Must come before any data is processed. With OpenSSL's own padding on, encryption would
    // append a further block and decryption would try to strip the framer's padding, so the tests
    // could not see it.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // The size is what both calls wrote; the extra 16 bytes were only working room.
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// The lambda fixes key, IV and text and leaves the output buffer and its length to Produce. The
// framer's code comes back through rc.
Bytes Encrypt(const Bytes& plain, uint32_t* rc) {
    return Produce([&](uint8_t* out, uint64_t* len) {
        return CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), plain.data(), plain.size(), out, len);
    }, rc);
}

// 14 bytes fill one block; 15 need a second with 15 padding bytes 0F; 1
// byte takes 13 padding bytes 0D.
TEST(HIDEWalletBlock, LengthTextAndPadding) {
    // Holds the text length, the expected sealed size and the value of the padding bytes, with 0
    // where no padding is needed.
    struct Case {
        size_t length;
        size_t block;
        uint8_t pad;
    };
    // The size is the text plus two length bytes, rounded up to 16. For 30 bytes that is exactly
    // 32, and no extra padding block follows, unlike PKCS#7.
    for (const Case& c : {Case{14, 16, 0}, Case{15, 32, 0x0F}, Case{1, 16, 0x0D}, Case{30, 32, 0}}) {
        Bytes plain(c.length, 0x5A);
        uint32_t rc = 0;
        const Bytes sealed = Encrypt(plain, &rc);
        ASSERT_EQ(rc, OK);
        ASSERT_EQ(sealed.size(), c.block) << c.length;
        EXPECT_EQ(CmdProtocal_HIDEWallet::blockSize(c.length), c.block);
        // The length goes in front as two bytes, high byte first. The cases stay below 256, so the
        // high byte is 0.
        Bytes expected = simbytes::Joined({0x00, static_cast<uint8_t>(c.length)}, plain);
        // Fills up with the padding value. For 14 and 30 the size is already reached and nothing
        // is added.
        expected.resize(c.block, c.pad);
        EXPECT_EQ(Cbc(sealed, false), expected) << c.length;

        Bytes back(sealed.size());
        // Goes in as the capacity of the buffer and comes back as the length of the text, for
        // example 32 in and 15 out.
        uint64_t backLen = back.size();
        ASSERT_EQ(CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), sealed.data(), sealed.size(),
                                                      back.data(), &backLen), OK);
        back.resize(backLen);
        EXPECT_EQ(back, plain);
    }
}

TEST(HIDEWalletBlock, Refusals) {
    uint64_t len = 64;
    uint8_t out[64];
    const uint8_t one = 1;
    EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), &one, 0, out, &len), ARGUMENTBAD);
    EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), nullptr, 1, out, &len), ARGUMENTBAD);
    // The inner length has 16 bits: a longer text would go out with a cut one.
    const Bytes huge(0x10000, 0);
    // 0x10000 is one more than 16 bits can hold. The refusal comes even with a null output buffer.
    EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), huge.data(), huge.size(), nullptr, &len),
              DATA_LEN_ERROR);
    // One byte of text needs a 16-byte block, so 15 is one short. The call writes the needed size
    // back into len.
    len = 15;
    EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), &one, 1, out, &len), BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 16u);

    // Blocks that do not hold what they claim.
    struct Case {
        const char* what;
        Bytes block;
    };
    const Case bad[] = {
        {"padding byte off", Hex("00 01 AA 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0C")},
        {"inner length too large", Hex("00 0F AA 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D")},
    };
    for (const Case& c : bad) {
        // The block is properly encrypted, so decryption itself works and the refusal comes from
        // the content. One text byte needs 16 - 2 - 1 = 13 padding bytes 0D, and the first case
        // ends in 0C. The second claims 15 bytes where only 14 follow the length.
        const Bytes sealed = Cbc(c.block, true);
        uint8_t plain[16];
        uint64_t plainLen = sizeof plain;
        EXPECT_EQ(CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), sealed.data(), sealed.size(), plain,
                                                      &plainLen), RECEIVE_DATA_INVALID) << c.what;
    }
    const Bytes sealed = Cbc(Hex("00 01 AA 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D"), true);
    // The text is a single byte, yet the buffer must hold the whole decrypted block of 16.
    uint64_t small = 15;
    EXPECT_EQ(CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), sealed.data(), sealed.size(), out, &small),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 16u);
    // A ciphertext that is not whole cipher blocks is a cipher failure.
    EXPECT_EQ(CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), sealed.data(), 15, out, &len), CRYPTO_FAIL);
}

class HIDEWalletWrap : public ::testing::Test {
protected:
    // The crypt parameters carry the same key and IV as Cbc, so Cbc can open what the protocol
    // wraps.
    void SetUp() override {
        ASSERT_TRUE(crypt.allocateBuffers());
        ASSERT_TRUE(crypt.setKey(kKey.data(), kKey.size()));
        ASSERT_TRUE(crypt.setIv(kIv.data(), kIv.size()));
    }
    // A null pointer in place of the crypt parameters asks for the plain form.
    Bytes Wrap(const CmdSet& set, const CmdCryptParam* with, uint32_t* rc) {
        return Produce([&](uint8_t* out, uint64_t* len) { return protocol.wrapCmd(with, nullptr, &set, out, len); }, rc);
    }

    CmdProtocal_HIDEWallet protocol;
    CmdCryptParam crypt;
};

TEST_F(HIDEWalletWrap, ApdusAndBytesGoEncryptedWithCryptParameters) {
    CmdSet_UKey apdu;
    ASSERT_EQ(apdu.compose(0x80, 0x4A, 0x00, 0x00), OK);
    uint32_t rc = 0;
    EXPECT_EQ(Wrap(apdu, nullptr, &rc), Hex("80 4A 00 00"));
    const Bytes sealed = Wrap(apdu, &crypt, &rc);
    ASSERT_EQ(rc, OK);
    // Four command bytes and two length bytes leave ten bytes of padding, each 0A.
    EXPECT_EQ(Cbc(sealed, false), Hex("00 04 80 4A 00 00 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A"));

    const Bytes two = Hex("01 02");
    CmdSet_BinStream bytes;
    ASSERT_EQ(bytes.compose(two.data(), two.size()), OK);
    EXPECT_EQ(Cbc(Wrap(bytes, &crypt, &rc), false), Hex("00 02 01 02 0C 0C 0C 0C 0C 0C 0C 0C 0C 0C 0C 0C"));
    CmdSet_BinStream empty;
    ASSERT_EQ(empty.compose(nullptr, 0), OK);
    // An empty stream has nothing to seal, and the outcome matches encryptData's refusal of a zero
    // length.
    Wrap(empty, &crypt, &rc);
    EXPECT_EQ(rc, ARGUMENTBAD);
}

TEST_F(HIDEWalletWrap, LittleEndianApdusGoPlainEvenWithCryptParameters) {
    CmdSet_UKeyEx_LittleEndian apdu;
    const Bytes data = Hex("AA BB");
    ASSERT_EQ(apdu.compose(0x80, 0x10, 0x00, 0x00, data.data(), data.size()), OK);
    uint32_t rc = 0;
    // The data length 2 stands as 02 00, low byte first, and no block length or padding surrounds
    // the command. The kind of the set decides this, although crypt parameters are given.
    EXPECT_EQ(Wrap(apdu, &crypt, &rc), Hex("80 10 00 00 00 02 00 AA BB"));
    EXPECT_EQ(rc, OK);
}

TEST_F(HIDEWalletWrap, EncryptedRepliesAreOpenedBeforeTheStatusWord) {
    // The text is three bytes, 42 90 00, so 16 - 2 - 3 = 11 padding bytes 0B follow.
    const Bytes sealed = Cbc(Hex("00 03 42 90 00 0B 0B 0B 0B 0B 0B 0B 0B 0B 0B 0B"), true);
    CmdSet_UKey reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(protocol.unwrapCmd(&crypt, nullptr, sealed.data(), sealed.size(), &reply), OK);
    // The last two bytes of the opened text become the status word, high byte first, which leaves
    // 42 as the only data byte.
    EXPECT_EQ(reply.m_sw, 0x9000);
    ASSERT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(reply.m_inData[0], 0x42);
    // An empty answer holds no block; a plain text below two bytes no status word.
    EXPECT_EQ(protocol.unwrapCmd(&crypt, nullptr, sealed.data(), 0, &reply), RECEIVE_DATA_INVALID);
    const Bytes oneByte = Cbc(Hex("00 01 42 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D"), true);
    EXPECT_EQ(protocol.unwrapCmd(&crypt, nullptr, oneByte.data(), oneByte.size(), &reply), RECEIVE_DATA_INVALID);

    CmdSet_BinStream bytes;
    ASSERT_EQ(bytes.resetInData(), OK);
    ASSERT_EQ(protocol.unwrapCmd(&crypt, nullptr, sealed.data(), sealed.size(), &bytes), OK);
    // The same reply read as a byte stream keeps its last two bytes as data, because this kind has
    // no status word.
    EXPECT_EQ(Bytes(bytes.m_inData, bytes.m_inData + bytes.m_inDataLen), Hex("42 90 00"));
}

}  // namespace
