// One run of the key cryptography through each of the five bindings: the
// same APDU bytes reach the card, and its results come back whole.
#include "APIs/SKFAPI/SkfRsaKeyBlob.h"
#include "SkfSymTestKit.h"

namespace skfsymtest {
namespace {

class SkfSymBindings : public skftest::SkfKeyTest {};

TEST_P(SkfSymBindings, KeyCipherAndKeyPairTravelAlike) {
    openContainer(card());
    void* h = handle();
    const _cosDeviceContext* s = settings();

    // The worked example of importSymmKey, byte for byte.
    const Bytes key = pattern(16, 0x30);
    uint16_t keyHandle = 0;
    ASSERT_EQ(OK, skf().importSymmKey(h, s, kApp, kContainer, 0x401, key.data(), key.size(), &keyHandle));
    EXPECT_EQ(concat({hex("80 A2 00 00 00 00 1C 00 01 00 02 00 00 04 01 00 00 00 10"), key, hex("00 02")}),
              card().received().back());

    // SM4-CBC with padding equals OpenSSL's.
    const Bytes iv = pattern(16, 0x44), data = pattern(300, 0x12);
    ASSERT_EQ(OK, skf().encryptInit(h, s, kApp, kContainer, keyHandle, 0x402, iv.data(), iv.size(), 1, 0));
    Bytes out(400);
    uint64_t outLen = out.size();
    ASSERT_EQ(OK, skf().encrypt(h, s, kApp, kContainer, keyHandle, data.data(), data.size(), out.data(), &outLen));
    out.resize(outLen);
    EXPECT_EQ(evpCipher(EVP_sm4_cbc(), key, iv, true, true, data), out);

    // A 580-byte key pair reply fills a record OpenSSL finds sound.
    spareRsaKey(card(), 1024);
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record{};
    ASSERT_EQ(OK, skf().genExtRSAKey(h, s, 1024, &record));
    EXPECT_EQ(hex("80 52 00 00 00 00 02 04 00 04 84"), card().received().back());
    EXPECT_EQ(1024u, record.BitLen);
    Bytes block = pattern(128, 0x31);
    block[0] = 0;
    Bytes back(128);
    uint64_t backLen = back.size();
    Bytes sealed(128);
    uint64_t sealedLen = sealed.size();
    const Bytes publicBytes =
        concat({Bytes(record.Modulus, record.Modulus + 128), Bytes(record.PublicExponent, record.PublicExponent + 4)});
    ASSERT_EQ(OK, skf().extRSAPubKeyOperation(h, s, 1024, publicBytes.data(), publicBytes.size(), block.data(),
                                              block.size(), sealed.data(), &sealedLen));
    ASSERT_EQ(OK, skf().extRSAPriKeyOperation(h, s, &record, sealed.data(), sealedLen, back.data(), &backLen));
    EXPECT_EQ(block, Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(backLen)));
}

INSTANTIATE_TEST_SUITE_P(Bindings, SkfSymBindings, ::testing::ValuesIn(skftest::kFiveBindings), skftest::KindName);

}  // namespace
}  // namespace skfsymtest
