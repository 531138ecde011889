// The HID e-wallet (COS type 0) through the library interface on the real HID
// transport, against the simulated wallet: the RSA-certified session key set
// up and closed, commands on the plain and the encrypted channel, the wrong-
// channel answer, a certificate from another root, and the tear-down.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "APIs/DevAPI/wallets/EWalletSettings.h"
#include "COSAPI.h"
#include "COSAPI/ewallet/EWalletRig.h"
#include "COSInstance.h"
#include "Protocols/RecvParser_SKF.h"
#include "sim/ewallet/EWallet.h"

namespace {

using ewalletsim::Bytes;
using ewalletsim::EWallet;

constexpr uint8_t kPlainD0 = 0xD0;
constexpr uint8_t kPlainC0 = 0xC0;

Bytes Key(size_t length, uint8_t first = 1) {
    Bytes key(length);
    for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(first + i);
    return key;
}

Bytes Apdu(uint8_t ins) { return {0x80, ins, 0x00, 0x00, 0x00}; }

class EWalletTest : public EWalletRig {
protected:
    void TearDown() override {
        EWalletRig::TearDown();
        EWalletSettings::restoreDefaults();
    }

    uint32_t SetKey(const Bytes& key) { return COSAPI_SetCommCryptKey(ctx, &settings, key.data(), key.size()); }
    uint32_t Send(const Bytes& command, Bytes* reply) {
        uint8_t out[512];
        size_t outLength = sizeof(out);
        const uint32_t rc = COSAPI_SendCommand(ctx, &settings, command.data(), command.size(), out, &outLength);
        if (rc == OK) reply->assign(out, out + outLength);
        return rc;
    }
    // What the wallet read since the last call.
    std::vector<EWallet::Received> NewCommands() {
        const auto all = wallet.received();
        std::vector<EWallet::Received> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    // The device class's tear-down as COSAPI_DisConnect runs it; 0 means
    // the transport connection is closed (the context is then freed
    // without it).
    uint32_t UninitDevice() {
        const uint32_t rc = ctx->instance->devAPI()->uninitdevice(ctx->handle, &settings);
        if (rc == OK) ctx->handle = nullptr;
        return rc;
    }

    size_t seen = 0;
};

// The literal report: 80 4A 00 00 on the first plain channel.
TEST_F(EWalletTest, APlainCommandOfFourBytesIsOneReport) {
    wallet.setPlainChannel(kPlainD0);
    Bytes reply;
    ASSERT_EQ(Send({0x80, 0x4A, 0x00, 0x00}, &reply), OK);
    Bytes expected{'T', 'R', 'V', 'X', 0xD0, 0x00, 0x04, 0x80, 0x4A, 0x00, 0x00};
    expected.resize(64, 0);
    const auto outs = device->device().OutTransfers();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].data, expected);
    Bytes modulus = wallet.modulus();
    modulus.insert(modulus.end(), {0x90, 0x00});
    EXPECT_EQ(reply, modulus);
}

// The wallet's reply trains are joined whatever their sequence bytes say.
TEST_F(EWalletTest, AReplyNumberedAnotherWayIsReadWhole) {
    wallet.setPlainChannel(kPlainD0);
    Bytes modulus = wallet.modulus();
    modulus.insert(modulus.end(), {0x90, 0x00});
    ASSERT_GT(modulus.size(), 57u + 59u);
    device->answerNextWithSequenceFrom(7);
    Bytes reply;
    ASSERT_EQ(Send({0x80, 0x4A, 0x00, 0x00}, &reply), OK);
    EXPECT_EQ(reply, modulus);
}

// BF makes the exchange send the command once more on C0; the next plain
// command goes on C0 straight away.
TEST_F(EWalletTest, AWrongChannelAnswerSwitchesThePlainChannel) {
    Bytes reply;
    ASSERT_EQ(Send({0x01, 0x02}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x01, 0x02, 0x90, 0x00}));
    auto sent = NewCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].channel, kPlainD0);
    EXPECT_EQ(sent[1].channel, kPlainC0);
    EXPECT_EQ(exchange->plainChannel(), kPlainC0);
    ASSERT_EQ(Send({0x03}, &reply), OK);
    sent = NewCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, kPlainC0);
    // A wallet that listens nowhere the exchange looks: one switch, one
    // repetition, then the wrong channel is the answer.
    wallet.setPlainChannel(0x55);
    EXPECT_EQ(Send({0x04}, &reply), COMMAND_INVALID);
    EXPECT_EQ(NewCommands().size(), 2u);
}

// The resend after a wrong-channel answer is the same command: it goes as
// soon as the wrong-channel report is read, with no read between them (a
// wait for an owed answer would give up at least one) and no wait.
TEST_F(EWalletTest, TheResendAfterAWrongChannelAnswerIsNotDelayed) {
    ASSERT_EQ(settings.timeoutValid, 0);  // a wait of twice the default would be 20 s
    Bytes reply;
    ASSERT_EQ(Send({0x01, 0x02}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x01, 0x02, 0x90, 0x00}));
    const auto arrivals = Arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[1].counters.inServed, arrivals[0].counters.inServed + 1) << "reports read before the resend";
    EXPECT_EQ(arrivals[1].counters.discards, arrivals[0].counters.discards) << "reads given up before the resend";
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[1].at - arrivals[0].at);
    EXPECT_LT(gap, std::chrono::milliseconds(1000)) << gap.count() << " ms between the command and its resend";
    // The next command goes straight on the new channel.
    ASSERT_EQ(Send({0x03}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x03, 0x90, 0x00}));
}

// The same on a connection whose wallet once owed an answer (one that never
// came, at a caller's limit of 300 ms): the commands after it drop what
// already waits before they are written, but the resend is no command of
// its own and drops nothing.
TEST_F(EWalletTest, TheResendIsNotDelayedOnAConnectionWhoseWalletOwed) {
    Bytes reply;
    ASSERT_EQ(Send({0x01, 0x02}, &reply), OK);
    settings.timeoutValid = 1;
    settings.timeout = 300;
    device->loseNextAnswer();
    ASSERT_EQ(Send({0x03}, &reply), DEV_TIMEOUT);
    // The commands the wallet answers at once get a limit far past a
    // held-up wallet thread.
    settings.timeout = 5000;
    ASSERT_EQ(Send({0x04}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x04, 0x90, 0x00}));

    wallet.setPlainChannel(kPlainD0);
    const size_t before = Arrivals().size();
    ASSERT_EQ(Send({0x05}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x05, 0x90, 0x00}));
    const auto arrivals = Arrivals();
    ASSERT_EQ(arrivals.size(), before + 2);
    const Arrival& command = arrivals[before];
    const Arrival& resend = arrivals[before + 1];
    EXPECT_EQ(resend.counters.inServed, command.counters.inServed + 1) << "reports read before the resend";
    EXPECT_EQ(resend.counters.discards, command.counters.discards) << "reads given up before the resend";
}

// 80 4A, 80 4E, 80 7A in this order; the wallet holds the key; commands then
// go encrypted on the wallet's channel, and closing sends 80 7B alone.
TEST_F(EWalletTest, SessionKeyOpensTheEncryptedChannelAndClosesIt) {
    wallet.setPlainChannel(kPlainD0);
    const Bytes key = Key(32);
    ASSERT_EQ(SetKey(key), OK);
    auto sent = NewCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].plain, Apdu(0x4A));
    EXPECT_EQ(sent[1].plain, Apdu(0x4E));
    ASSERT_GE(sent[2].plain.size(), 5u);
    EXPECT_EQ(Bytes(sent[2].plain.begin(), sent[2].plain.begin() + 5), (Bytes{0x80, 0x7A, 0x00, 0x00, 0x80}));
    EXPECT_EQ(sent[2].plain.size(), 5u + wallet.modulus().size());
    EXPECT_TRUE(wallet.sessionOpen());
    EXPECT_EQ(wallet.sessionKey(), key);

    Bytes reply;
    ASSERT_EQ(Send({0x80, 0xCA, 0x00, 0x00, 0x02, 0xAB, 0xCD}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x80, 0xCA, 0x00, 0x00, 0x02, 0xAB, 0xCD, 0x90, 0x00}));
    sent = NewCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].encrypted);
    EXPECT_EQ(sent[0].channel, EWallet::kSessionChannel);
    // What went over the wire is the encrypted block, never the plain text.
    const Bytes raw = device->commands().back();
    EXPECT_EQ(raw.size(), 16u);
    EXPECT_NE(Bytes(raw.begin(), raw.begin() + 7), (Bytes{0x80, 0xCA, 0x00, 0x00, 0x02, 0xAB, 0xCD}));

    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, nullptr, 0), OK);
    sent = NewCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].plain, Apdu(0x7B));
    EXPECT_FALSE(sent[0].encrypted);
    EXPECT_FALSE(wallet.sessionOpen());
    ASSERT_EQ(Send({0x09}, &reply), OK);
    sent = NewCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].encrypted);
    EXPECT_EQ(reply, (Bytes{0x09, 0x90, 0x00}));
}

// A second key renews the session: the whole set-up runs again.
TEST_F(EWalletTest, ASecondKeyRenewsTheSession) {
    wallet.setPlainChannel(kPlainD0);
    ASSERT_EQ(SetKey(Key(32)), OK);
    const Bytes second = Key(16, 0x40);
    ASSERT_EQ(SetKey(second), OK);
    EXPECT_EQ(wallet.sessionKey(), second);
    NewCommands();
    Bytes reply;
    ASSERT_EQ(Send({0x77}, &reply), OK);
    EXPECT_EQ(reply, (Bytes{0x77, 0x90, 0x00}));
    EXPECT_TRUE(NewCommands().at(0).encrypted);
}

TEST_F(EWalletTest, ACertificateFromAnotherRootIsRefused) {
    wallet.setPlainChannel(kPlainD0);
    wallet.useForeignCertificate();
    EXPECT_EQ(SetKey(Key(32)), CRYPTO_FAIL);
    const auto sent = NewCommands();
    ASSERT_EQ(sent.size(), 2u);  // 80 4A, 80 4E; no key goes out
    EXPECT_FALSE(wallet.sessionOpen());
    Bytes reply;
    ASSERT_EQ(Send({0x05}, &reply), OK);
    EXPECT_FALSE(NewCommands().at(0).encrypted);

    // The root is a setting: with the other root in place the same
    // certificate passes.
    const Bytes otherRoot = ewalletsim::ReadHexKeyFile("ewallet-other-root.modulus.hex");
    ASSERT_TRUE(EWalletSettings::setRootModulus(otherRoot.data(), otherRoot.size()));
    EXPECT_EQ(SetKey(Key(32)), OK);
    EXPECT_TRUE(wallet.sessionOpen());
}

// The key field holds m - 2 bytes (126 with the wallet's 1024-bit key): a
// longer key is refused before it goes out, never sent cut.
TEST_F(EWalletTest, KeyLengthLimits) {
    wallet.setPlainChannel(kPlainD0);
    EXPECT_EQ(SetKey(Key(129)), ARGUMENTBAD);
    EXPECT_TRUE(NewCommands().empty());
    EXPECT_EQ(SetKey(Key(127)), ARGUMENTBAD);
    auto sent = NewCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].plain, Apdu(0x4E));
    EXPECT_FALSE(wallet.sessionOpen());
    ASSERT_EQ(SetKey(Key(126)), OK);
    EXPECT_EQ(wallet.sessionKey(), Key(126));
}

TEST_F(EWalletTest, FailedSetUpLeavesTheChannelPlain) {
    wallet.setPlainChannel(kPlainD0);
    wallet.answerSessionKeyEmpty();
    EXPECT_EQ(SetKey(Key(32)), RECEIVE_DATA_INVALID);
    NewCommands();
    Bytes reply;
    ASSERT_EQ(Send({0x06}, &reply), OK);
    EXPECT_FALSE(NewCommands().at(0).encrypted);

    wallet.refuseNext(0x6A80);
    EXPECT_EQ(SetKey(Key(32)), RecvParser_SKF::receiveData2COSRet(0x6A80));
    EXPECT_EQ(NewCommands().size(), 1u);
}

// An encrypted command answered on the wrong channel is repeated on the
// session's channel; the plain channel is not switched by it.
TEST_F(EWalletTest, AWrongChannelAnswerToAnEncryptedCommandKeepsThePlainChannel) {
    wallet.setPlainChannel(kPlainD0);
    ASSERT_EQ(SetKey(Key(32)), OK);
    NewCommands();
    wallet.endSession();  // a restart: the session's channel is now a wrong one
    Bytes reply;
    EXPECT_EQ(Send({0x07}, &reply), COMMAND_INVALID);
    const auto sent = NewCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].channel, EWallet::kSessionChannel);
    EXPECT_EQ(sent[1].channel, EWallet::kSessionChannel);
    EXPECT_EQ(exchange->plainChannel(), kPlainD0);
}

TEST_F(EWalletTest, TearDownClosesAnOpenSessionAndDisconnects) {
    wallet.setPlainChannel(kPlainD0);
    ASSERT_EQ(SetKey(Key(32)), OK);
    NewCommands();
    EXPECT_EQ(UninitDevice(), OK);
    const auto sent = NewCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].plain, Apdu(0x7B));
    EXPECT_FALSE(wallet.sessionOpen());
}

TEST_F(EWalletTest, TearDownWithoutSessionSendsNothing) {
    EXPECT_EQ(UninitDevice(), OK);
    EXPECT_TRUE(NewCommands().empty());
}

// The close is refused: the transport is let go all the same.
TEST_F(EWalletTest, TearDownDisconnectsWhenTheCloseFails) {
    wallet.setPlainChannel(kPlainD0);
    ASSERT_EQ(SetKey(Key(32)), OK);
    wallet.refuseNext(0x6985);
    EXPECT_EQ(UninitDevice(), OK);
    EXPECT_EQ(NewCommands().back().plain, Apdu(0x7B));
    EXPECT_EQ(exchange->m_activeCryptParam, nullptr);
    EXPECT_TRUE(hidtest::LockIsFree(exchange->lockName()));
}

TEST_F(EWalletTest, NoDeviceInformation) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0, &info), NOT_SUPPORTED);
    EXPECT_TRUE(NewCommands().empty());
}

}  // namespace
