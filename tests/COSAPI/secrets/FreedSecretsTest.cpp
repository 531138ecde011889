// PINs, keys and decrypted replies never reach freed memory: what the
// library frees on the test's thread is scanned by the freed-block probe
// just before it goes (tests/support/FreedBlockProbe), while the simulated
// devices answer on their own threads and may keep what they are sent. Each
// watch also checks that the probe saw something freed, so a watch that
// sees nothing does not pass for a clean one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "APIs/AuthAPI/disks/AuthAPI_FPDiskQOLN.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDEWallet.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/SKFAPI/SkfRsaKeyBlob.h"
#include "COSAPI.h"
#include "COSAPI/APIs/BaseAPIEx/disks/DiskRig.h"
#include "COSAPI/LocalDevice.h"
#include "COSAPI/ewallet/EWalletRig.h"
#include "COSAPI/skf/SkfSymTestKit.h"
#include "COSInstance.h"
#include "DeviceIo/CommUtility/SettingsFile.h"
#include "LibrarySettings.h"
#include "sim/disk/WholeDisk.h"
#include "sim/ewallet/EWallet.h"
#include "support/FreedBlockProbe.h"
#include "support/RootOnlyDir.h"
#include "tfcard/TfCard.h"

namespace {

using Bytes = std::vector<uint8_t>;
using freedprobe::SecretWatch;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Sizes(const SecretWatch& watch) {
    std::string text;
    for (size_t size : watch.hitSizes()) text += std::to_string(size) + " ";
    return text;
}

// Under a watch for secret, call succeeds; the probe saw blocks freed, and
// none of them held a copy.
template <typename Call>
void ExpectNoCopyFreedBy(const Bytes& secret, Call call) {
    SecretWatch watch(secret);
    ASSERT_TRUE(watch.watching());
    ASSERT_EQ(call(), OK);
    EXPECT_GT(watch.scanned(), 0u);
    EXPECT_EQ(watch.hits(), 0u) << Sizes(watch);
}

// The TF card's change of PIN sends the old and the new PIN in one APDU.
TEST(FreedSecrets, TfCardChangePinLeavesNoOldPinInFreedBlocks) {
    simtfcard::TfCard card;
    LocalDevice device(43, card.path());
    ASSERT_EQ(device.connectResult(), OK);
    const Bytes oldPin = B("q9Z#4vT!");
    const Bytes newPin = B("Lm3$8pRw");
    ASSERT_EQ(COSAPI_InitPIN(device.ctx(), nullptr, 1, oldPin.data(), oldPin.size()), OK);
    ASSERT_NO_FATAL_FAILURE(ExpectNoCopyFreedBy(oldPin, [&] {
        return COSAPI_ChangePIN(device.ctx(), nullptr, 1, oldPin.data(), oldPin.size(), newPin.data(), newPin.size());
    }));
    EXPECT_EQ(card.pin(), newPin);
}

// The fingerprint disk's change of PIN: the PIN kind, the old PIN, FF and
// the new PIN.
TEST(FreedSecrets, DiskChangePinLeavesNoOldPinInFreedBlocks) {
    disksim::WholeDisk disk{disksim::LoadKey("disk-channel-safedisk.key"),
                            {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}, true};
    const std::string oldPin = "q9Z#4vT!";
    disk.setPin(1, oldPin);
    DiskRig rig{&disk};
    BaseAPIEx_DulkZQ exchange;
    AuthAPI_FPDiskQOLN api{&exchange};
    const Bytes oldBytes = B(oldPin);
    const Bytes newBytes = B("Lm3$8pRw");
    ASSERT_NO_FATAL_FAILURE(ExpectNoCopyFreedBy(oldBytes, [&] {
        return api.changePIN(rig.handle, nullptr, 1, oldBytes.data(), oldBytes.size(), newBytes.data(),
                             newBytes.size());
    }));
    ASSERT_EQ(api.verifyPIN(rig.handle, nullptr, 1, newBytes.data(), newBytes.size()), OK);
}

class EWalletSecrets : public EWalletRig {
protected:
    void SetUp() override {
        EWalletRig::SetUp();
        if (HasFatalFailure()) return;
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xC1 + 3 * i);
        ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, key.data(), key.size()), OK);
    }
    bool KeyInExchange() const {
        const CmdCryptParam& crypt = exchange->m_cryptParam;
        if (crypt.m_key == nullptr) return false;
        const Bytes held(crypt.m_key, crypt.m_key + CmdCryptParam::kBufferSize);
        return std::search(held.begin(), held.end(), key.begin(), key.end()) != held.end();
    }

    Bytes key = Bytes(32);
};

// The wallet echoes a command with 90 00: a 19-byte command comes back as
// 21 plain bytes, decrypted by the library.
TEST_F(EWalletSecrets, ADecryptedReplyIsWipedBeforeItsBufferIsFreed) {
    Bytes command = {0x80, 0xCA, 0x00, 0x00, 0x0D};
    const Bytes text = B("echo-me-secret");
    command.insert(command.end(), text.begin(), text.end());
    ASSERT_EQ(command.size(), 19u);
    Bytes plainReply = command;
    plainReply.insert(plainReply.end(), {0x90, 0x00});
    uint8_t out[64];
    size_t outLength = sizeof out;
    ASSERT_NO_FATAL_FAILURE(ExpectNoCopyFreedBy(plainReply, [&] {
        return COSAPI_SendCommand(ctx, &settings, command.data(), command.size(), out, &outLength);
    }));
    EXPECT_EQ(Bytes(out, out + outLength), plainReply);
    ASSERT_FALSE(wallet.received().empty());
    EXPECT_TRUE(wallet.received().back().encrypted);
}

// Closing the channel forgets the key; nothing of it stays in the exchange.
TEST_F(EWalletSecrets, ClosingTheChannelWipesTheSessionKey) {
    ASSERT_TRUE(KeyInExchange());
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, nullptr, 0), OK);
    EXPECT_EQ(exchange->m_activeCryptParam, nullptr);
    EXPECT_FALSE(KeyInExchange());
    EXPECT_EQ(exchange->m_cryptParam.m_keyLen, 0u);
}

// The tear-down closes an open channel, and forgets the key even when the
// wallet refuses the close.
TEST_F(EWalletSecrets, TearDownWipesTheSessionKeyWhateverTheCloseAnswers) {
    ASSERT_TRUE(KeyInExchange());
    wallet.refuseNext(0x6985);
    EXPECT_EQ(ctx->instance->devAPI()->uninitdevice(ctx->handle, &settings), OK);
    ctx->handle = nullptr;
    EXPECT_EQ(exchange->m_activeCryptParam, nullptr);
    EXPECT_FALSE(KeyInExchange());
}

// SKF symmetric encryption sends the plaintext in the command's data field;
// decryption brings it back in the reply. Neither is left in a freed block.
class SkfSecrets : public skfsymtest::SkfSymTest {};

TEST_F(SkfSecrets, EncryptAndDecryptLeaveNoPlaintextInFreedBlocks) {
    const Bytes key = skfsymtest::pattern(16, 0x11);
    const uint16_t keyHandle = importKey(key);
    const Bytes plain = B("two-blocks-of-plain-text-0123456");
    ASSERT_EQ(plain.size(), 32u);
    const Bytes cipher = skfsymtest::evpCipher(EVP_sm4_ecb(), key, {}, false, true, plain);
    ASSERT_EQ(cipher.size(), 32u);
    constexpr uint32_t kSm4Ecb = 0x401;
    uint8_t out[64];
    uint64_t outLen = sizeof out;

    ASSERT_EQ(api->encryptInit(h, s, skfsymtest::kApp, skfsymtest::kContainer, keyHandle, kSm4Ecb, nullptr, 0, 0, 0),
              OK);
    ASSERT_NO_FATAL_FAILURE(ExpectNoCopyFreedBy(plain, [&] {
        return api->encrypt(h, s, skfsymtest::kApp, skfsymtest::kContainer, keyHandle, plain.data(), plain.size(), out,
                            &outLen);
    }));
    EXPECT_EQ(Bytes(out, out + outLen), cipher);

    ASSERT_EQ(api->decryptInit(h, s, skfsymtest::kApp, skfsymtest::kContainer, keyHandle, kSm4Ecb, nullptr, 0, 0, 0),
              OK);
    outLen = sizeof out;
    ASSERT_NO_FATAL_FAILURE(ExpectNoCopyFreedBy(plain, [&] {
        return api->decrypt(h, s, skfsymtest::kApp, skfsymtest::kContainer, keyHandle, cipher.data(), cipher.size(),
                            out, &outLen);
    }));
    EXPECT_EQ(Bytes(out, out + outLen), plain);
}

// Over HID each report is read through a buffer of its own: neither a
// decryption's plaintext nor the private exponent of a key the card made for
// the host stays in one when it is freed.
class SkfHidSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(device.connectResult(), OK);
        skfsymtest::openContainer(device.card());
    }
    skftest::SkfKey device{skftest::Kind::Hid};
};

TEST_F(SkfHidSecrets, RepliesLeaveNoSecretInFreedReadBuffers) {
    SKFAPI& api = device.skf();
    void* h = device.handle();
    const _cosDeviceContext* s = device.settings();
    constexpr uint32_t kSm4Ecb = 0x401;

    const Bytes symKey = skfsymtest::pattern(16, 0x11);
    uint16_t keyHandle = 0;
    ASSERT_EQ(api.importSymmKey(h, s, skfsymtest::kApp, skfsymtest::kContainer, kSm4Ecb, symKey.data(), symKey.size(),
                                &keyHandle),
              OK);
    const Bytes plain = B("two-blocks-of-plain-text-0123456");
    const Bytes cipher = skfsymtest::evpCipher(EVP_sm4_ecb(), symKey, {}, false, true, plain);
    uint8_t out[64];
    uint64_t outLen = sizeof out;

    // The card hands out a key made here, so its private exponent is known.
    skfsymtest::Pkey rsa = skfsymtest::rsaKey(1024);
    ASSERT_TRUE(rsa);
    device.card().withState(
        [&](skfsim::CardState& state) { state.rsaSpareKeys.push_back(skfsymtest::rsaDer(rsa.get())); });
    const Bytes exponent = skfsymtest::bnParam(rsa.get(), OSSL_PKEY_PARAM_RSA_D, 128);
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record{};

    struct Case {
        const char* what;
        Bytes secret;
        std::function<uint32_t()> call;
    };
    const Case cases[] = {
        {"decrypt", plain,
         [&] {
             const uint32_t rc = api.decryptInit(h, s, skfsymtest::kApp, skfsymtest::kContainer, keyHandle, kSm4Ecb,
                                                 nullptr, 0, 0, 0);
             if (rc != OK) return rc;
             return api.decrypt(h, s, skfsymtest::kApp, skfsymtest::kContainer, keyHandle, cipher.data(),
                                cipher.size(), out, &outLen);
         }},
        // A piece of the exponent that one report carries whole: the reply
        // holds the modulus and the public exponent before it, and the
        // reports carry 57 bytes of it, then 59 each.
        {"genExtRSAKey", Bytes(exponent.begin() + 50, exponent.begin() + 66),
         [&] { return api.genExtRSAKey(h, s, 1024, &record); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ExpectNoCopyFreedBy(c.secret, c.call));
    }
    EXPECT_EQ(Bytes(out, out + outLen), plain);
    EXPECT_EQ(Bytes(record.PrivateExponent, record.PrivateExponent + 128), exponent);
}

// A Dulk platform tag taken from the settings file: neither the loading nor
// the start-up check of the development values leaves a copy of it.
TEST(FreedSecrets, SettingsFileDulkTagLeavesNoCopyInFreedBlocks) {
    m7081test::RootOnlyDir root;
    ASSERT_TRUE(root.problem().empty()) << root.problem();
    const Bytes tag = B("deployment-platfrm");
    ASSERT_EQ(tag.size(), DevAPI_DulkDisk::kPlatformTagChars);
    std::string text = "dulk_platform_tag = ";
    for (uint8_t byte : tag) {
        static const char kDigits[] = "0123456789abcdef";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    const std::string path = root.file("library.keys");
    std::ofstream(path) << text << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    {
        SecretWatch watch(tag);
        ASSERT_TRUE(watch.watching());
        ASSERT_EQ(LibrarySettings::loadFile(path.c_str()), OK);
        EXPECT_EQ(LibrarySettings::atDevelopmentValue().size(), settings_file::kSettingCount - 1);
        EXPECT_GT(watch.scanned(), 0u);
        EXPECT_EQ(watch.hits(), 0u) << Sizes(watch);
    }
    DevAPI_DulkDisk::restoreAuthTags();
}

}  // namespace
