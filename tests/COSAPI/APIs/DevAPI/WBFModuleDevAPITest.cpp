// Device management of the match-on-chip USB module against the simulated
// module: information groups, set-up, session key, signature, loader switch,
// clearing and raw commands, through the real exchange and transport dispatch.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOSFPModule.h"
#include "APIs/DevAPI/ModuleSettings.h"
#include "COSCommon.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "DeviceIo/DeviceIoRet.h"
#include "SimModuleLink.h"
#include "sim/module/ModuleFrame.h"

namespace {

using modulesim::Bytes;
using modulesim::Fault;
using modulesim::ModuleConfig;
using modulesim::ModuleMode;

// Given to both the fixture's device and the detached ones, so tests that build their own object
// differ from the fixture only in the exchange pointer.
constexpr _COSAPI_COSTYPE kCOSType = 202;
// The array is a full 512 bytes with zeros after the text, and set-up is handed sizeof, so the
// length passed is 512 and not that of the string.
const uint8_t kDeviceName[512] = "sim-module/0";

// Keeps the order of arrival and any repeats, so comparing the result checks both which commands
// were sent and their sequence.
std::vector<uint8_t> codesOf(const std::vector<modulesim::ReceivedCommand>& received) {
    std::vector<uint8_t> codes;
    for (const auto& c : received) codes.push_back(c.code);
    return codes;
}

// Three layers stacked for each test: link_ carries the simulated module, exchange_ builds on the
// transport, and dev_ is the class under test working through exchange_. A test calls dev_, then
// looks at the module's record of received commands, the link's write and read counters, and the
// crypt state in exchange_. No set-up has run when a test begins; a test that needs the IV or the
// features calls setUp() itself.
class WBFModuleDevAPI : public ::testing::Test {
protected:
    void SetUp() override { start(ModuleConfig::kvz7081()); }

    // Also called in the middle of a test to swap in a module with another configuration. The old
    // objects go in the reverse order of their making, because dev_ was built on a raw pointer to
    // exchange_. Counters, received commands and crypt state therefore start afresh. The function
    // must return void, as the ASSERT macros leave it with a plain return.
    void start(ModuleConfig config) {
        dev_.reset();
        exchange_.reset();
        link_.reset();
        link_ = std::make_unique<SimModuleLink>(std::move(config));
        ASSERT_TRUE(link_->install());
        handle_ = link_->connect();
        ASSERT_NE(handle_, nullptr);
        exchange_ = std::make_unique<BaseAPIEx_WBFKey>();
        dev_ = std::make_unique<DevAPI_WBFMOCFPModule>(exchange_.get(), kCOSType);
    }

    // The module settings are static and outlive the fixture, so they are put back here even when
    // a test stopped at a failed ASSERT; otherwise a changed guard word would reach the next test.
    void TearDown() override {
        dev_.reset();
        exchange_.reset();
        link_.reset();
        ModuleSettings::restoreDefaults();
    }

    // Runs the set-up of the device under test and returns its code. Only the case of the first
    // letter tells it from SetUp, which the test framework calls.
    uint32_t setUp() { return dev_->initdevice(handle_, nullptr, kDeviceName, sizeof kDeviceName); }

    // Covers what the module has recorded since the last clearReceived(), or since start() when
    // nothing was cleared.
    std::vector<uint8_t> sentCodes() const { return codesOf(link_->engine().received()); }

    std::unique_ptr<SimModuleLink> link_;
    DeviceIoHandle* handle_ = nullptr;
    std::unique_ptr<BaseAPIEx_WBFKey> exchange_;
    std::unique_ptr<DevAPI_WBFMOCFPModule> dev_;
};

// Checks first which commands each mask causes, then the values that one call with the full mask
// fills in.
TEST_F(WBFModuleDevAPI, InformationGroupsAndTheCommandsTheySend) {
    struct Case {
        uint32_t mask;
        std::vector<uint8_t> codes;
    };
    // Bits answered by the same command share one sending: 0x1818 is 0x1800 and 0x18 together, yet
    // 0xA1 goes out once. The full mask 0x369818 holds nine bits and needs just four commands, in
    // the fixed order shown.
    const Case cases[] = {
        {0x0, {}},
        {0x18, {0xA1}},
        {0x1818, {0xA1}},
        {0x20000, {0xB7}},
        {0x120000, {0xB7}},
        {0x8000, {0xA9}},
        {0x200000, {0xFC}},
        {0x40000, {}},  // no product-id feature before set-up: the customer code
        {0x369818, {0xA1, 0xB7, 0xA9, 0xFC}},
    };
    for (const Case& c : cases) {
        // The record grows with each command, so without this every case would also see the codes
        // of the cases before it.
        link_->engine().clearReceived();
        _COSAPI_DevInfo info{};
        ASSERT_EQ(dev_->getDeviceInfo(handle_, nullptr, c.mask, &info), OK) << std::hex << c.mask;
        EXPECT_EQ(sentCodes(), c.codes) << std::hex << c.mask;
    }

    _COSAPI_DevInfo info{};
    ASSERT_EQ(dev_->getDeviceInfo(handle_, nullptr, 0x369818, &info), OK);
    const ModuleConfig config = link_->engine().config();
    // Built with an explicit size because the text may fill the whole field and leave no room for
    // a terminating zero.
    EXPECT_EQ(std::string(info.serialNumber, sizeof info.serialNumber), config.serialNumber);
    // COS word 00 00 00 08: the low byte becomes 01.
    EXPECT_EQ(info.stateWord, 0x08000001u);
    EXPECT_EQ(info.maxRecordCount, 100u);
    EXPECT_EQ(info.startEnrollIndex, 0u);
    EXPECT_EQ(info.enrollPressCount, 6u);
    EXPECT_EQ(info.enrollAcceptCount, 6u);
    EXPECT_STREQ(info.firmwareVersion, "V1.0.9_01|");
    EXPECT_EQ(info.productId, 0xFFFFu);
    const uint8_t moduleData[32] = {0x4D, 0x37, 0x30, 0x38, 0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(info.moduleData, moduleData, 32), 0);
}

// One unsupported bit refuses the whole call: 0x18 alone is served, but 0x2018 is not, and the
// supported part is not sent either.
TEST_F(WBFModuleDevAPI, RefusedMasksSendNothing) {
    for (uint32_t mask : {0x2u, 0x2000u, 0x10000u, 0x80000u, 0x400000u, 0x80000000u, 0x18u | 0x2000u}) {
        _COSAPI_DevInfo info{};
        EXPECT_EQ(dev_->getDeviceInfo(handle_, nullptr, mask, &info), NOT_SUPPORTED) << std::hex << mask;
    }
    // Zero over all the masks above shows that the mask is checked before the first command goes
    // out.
    EXPECT_EQ(link_->writes, 0u);
    EXPECT_EQ(dev_->getDeviceInfo(handle_, nullptr, 0x18, nullptr), ARGUMENTBAD);
    uint32_t mask = 0;
    EXPECT_EQ(dev_->getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0x369818u);
    EXPECT_EQ(dev_->getSupportedDevInfo(nullptr), ARGUMENTBAD);

    // Without an exchange there is nothing to send through, which has its own result code, apart
    // from a bad mask or a null output.
    DevAPI_WBFMOCFPModule orphan(nullptr, kCOSType);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(orphan.getDeviceInfo(handle_, nullptr, 0x18, &info), BASEAPI_INVALID);
}

// The four bytes are read with the lowest first, then one is added to the low byte alone. FF 12 34
// 56 reads as 0x563412FF; FF becomes 00 and the 12 above it stays, giving 0x56341200. An ordinary
// 32-bit addition would give 0x56341300.
TEST_F(WBFModuleDevAPI, StateWordLowByteWrapsWithoutCarry) {
    struct Case {
        std::array<uint8_t, 4> word;
        uint32_t stateWord;
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x02, 0x00}, 0x00020002},
        {{0xFF, 0x00, 0x00, 0x00}, 0x00000000},
        {{0xFF, 0x12, 0x34, 0x56}, 0x56341200},
    };
    for (const Case& c : cases) {
        // Changes the running module in place. The next information call sees the new word, so the
        // device object keeps no earlier answer for this group.
        link_->engine().updateConfig([&](ModuleConfig& config) { config.cosWord = c.word; });
        _COSAPI_DevInfo info{};
        ASSERT_EQ(dev_->getDeviceInfo(handle_, nullptr, 0x10, &info), OK);
        EXPECT_EQ(info.stateWord, c.stateWord);
    }
}

// Replies whose size the module firmware decides, played in its place.
TEST_F(WBFModuleDevAPI, ReplySizesAtAndPastTheirLimits) {
    struct Case {
        uint32_t mask;
        uint8_t code;
        size_t dataBytes;
        uint32_t result;
    };
    // The sizes stand on either side of each limit: 0xA1 needs 38 data bytes and fails with 37,
    // 0xA9 takes 127 but not 128, 0xFC takes 32 but not 33, and 0xB7 may not come back empty.
    const Case cases[] = {
        {0x18, 0xA1, 37, RECEIVE_DATA_INVALID},    {0x18, 0xA1, 38, OK},     {0x8000, 0xA9, 127, OK},
        {0x8000, 0xA9, 128, RECEIVE_DATA_INVALID}, {0x200000, 0xFC, 32, OK}, {0x200000, 0xFC, 33, RECEIVE_DATA_INVALID},
        {0x20000, 0xB7, 0, RECEIVE_DATA_INVALID},
    };
    for (const Case& c : cases) {
        // The override answers whatever command arrives, so the case's code serves only the checks
        // and messages below. It captures the loop variable by reference and is replaced on each
        // pass before the next call uses it.
        link_->answerOverride = [&](const Bytes&) {
            Bytes payload{0x00};
            // The first byte is the status, zero for success, and is not counted as data. Resizing
            // to one more than dataBytes keeps it and fills the rest with 'A'; a case of 0 leaves
            // the status alone.
            payload.resize(1 + c.dataBytes, 'A');
            return std::optional<Bytes>(modulesim::ModuleFrame::build(payload, false));
        };
        _COSAPI_DevInfo info{};
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(dev_->getDeviceInfo(handle_, nullptr, c.mask, &info), c.result)
            << std::hex << int(c.code) << " " << std::dec << c.dataBytes;
        if (c.code == 0xA9 && c.result == OK) {
            // All 127 characters arrive and a zero follows them, so the longest accepted version
            // is still a proper string.
            EXPECT_EQ(std::strlen(info.firmwareVersion), 127u);
        }
        // A reply that is too short must not be copied in part: the fields keep the zeros they had
        // before the call.
        if (c.code == 0xA1 && c.result != OK) {
            EXPECT_EQ(info.serialNumber[0], 0);
            EXPECT_EQ(info.stateWord, 0u);
        }
    }
}

// The mask 0x208018 asks for 0xA1, 0xA9 and 0xFC in that order. With 0xA9 refused, the serial
// number from 0xA1 stays in the structure and 0xFC is never sent, so on an error the caller may
// hold a partly filled result.
TEST_F(WBFModuleDevAPI, FailedGroupKeepsEarlierGroupsAndStopsTheRest) {
    link_->engine().injectFault(Fault::withStatus(0x01).on(0xA9));
    _COSAPI_DevInfo info{};
    const uint32_t rc = dev_->getDeviceInfo(handle_, nullptr, 0x208018, &info);
    EXPECT_NE(rc, OK);
    EXPECT_EQ(std::string(info.serialNumber, 32), link_->engine().config().serialNumber);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xA9}));
    EXPECT_EQ(info.moduleData[0], 0);
}

TEST_F(WBFModuleDevAPI, SetUpKeepsTheModuleIvAndHandsOverTheFeatures) {
    ASSERT_EQ(setUp(), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xB1}));
    const Bytes iv = link_->engine().iv();
    ASSERT_EQ(iv.size(), 16u);
    ASSERT_EQ(exchange_->m_cryptParam.m_ivLen, 16u);
    EXPECT_EQ(std::memcmp(exchange_->m_cryptParam.m_iv, iv.data(), 16), 0);
    // The exchange refers to the very feature object the device holds, so the two cannot disagree
    // about what the module grants.
    EXPECT_EQ(exchange_->m_feature, dev_->feature());
    EXPECT_TRUE(dev_->feature()->feature1);
    // Having an IV does not start encryption. The active pointer stays null until a session key
    // has been accepted.
    EXPECT_EQ(exchange_->m_activeCryptParam, nullptr);
}

// A set-up reply up to the IV buffer's 128 bytes is kept whole, a longer one
// not at all; set-up succeeds either way.
TEST_F(WBFModuleDevAPI, SetUpReplyOfAnotherSizeIsKeptUpToTheIvBuffer) {
    for (size_t size : {size_t{8}, size_t{15}, size_t{17}, size_t{128}, size_t{129}, size_t{200}}) {
        // A fresh module and exchange for every size: the length of 0 expected for 129 and 200
        // then means that the reply was dropped, not that an earlier value was left over.
        start([&] {
            ModuleConfig config = ModuleConfig::kvz7081();
            config.fixedIv = Bytes(size, 0x11);
            return config;
        }());
        EXPECT_EQ(setUp(), OK) << size;
        EXPECT_EQ(exchange_->m_cryptParam.m_ivLen, size <= 128 ? size : 0u) << size;
    }
}

TEST_F(WBFModuleDevAPI, SessionKeyEncryptsEveryLaterCommandButRawOnes) {
    ASSERT_EQ(setUp(), OK);
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    // Drops the two set-up commands from the record, so that the key command is the first entry
    // below.
    link_->engine().clearReceived();
    ASSERT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
    ASSERT_TRUE(link_->engine().sessionKey().has_value());
    EXPECT_EQ(*link_->engine().sessionKey(), Bytes(key, key + 16));
    // Encryption is switched by this pointer: it now refers to the exchange's own parameters, the
    // same ones that received the IV at set-up.
    EXPECT_EQ(exchange_->m_activeCryptParam, &exchange_->m_cryptParam);

    // The key went wrapped with SM2: its plain bytes are nowhere in the command.
    const auto keyCommand = link_->engine().received().at(0);
    EXPECT_EQ(keyCommand.code, 0xB5);
    EXPECT_FALSE(keyCommand.encrypted);
    // An SM2 ciphertext carries a 64-byte curve point and a 32-byte hash beside the encrypted
    // bytes, so a 16-byte key gives 64 + 32 + 16 = 112.
    EXPECT_EQ(keyCommand.data.size(), 112u);
    EXPECT_EQ(std::search(keyCommand.data.begin(), keyCommand.data.end(), key, key + 16), keyCommand.data.end());

    link_->engine().clearReceived();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(dev_->getDeviceInfo(handle_, nullptr, 0x8018, &info), OK);
    EXPECT_STREQ(info.firmwareVersion, "V1.0.9_01|");
    const auto received = link_->engine().received();
    ASSERT_EQ(codesOf(received), (std::vector<uint8_t>{0xA1, 0xA9}));
    for (const auto& c : received) EXPECT_TRUE(c.encrypted) << int(c.code);

    // Raw commands stay plain.
    link_->engine().clearReceived();
    // The caller supplies the frame with its head and the code 0xA9 as the last byte. The same
    // command went encrypted just above through getDeviceInfo, so the difference lies in the raw
    // path and not in the command.
    const uint8_t frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    uint8_t out[256];
    size_t outLength = sizeof out;
    ASSERT_EQ(dev_->sendCommand(handle_, nullptr, frame, sizeof frame, out, &outLength), OK);
    ASSERT_EQ(link_->engine().received().size(), 1u);
    EXPECT_FALSE(link_->engine().received()[0].encrypted);
}

// Either a null pointer or a length of zero is enough to end encryption; each is tried with the
// other argument still valid.
TEST_F(WBFModuleDevAPI, NullOrEmptyKeyGoesBackToPlainAndSendsNothing) {
    ASSERT_EQ(setUp(), OK);
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
    for (int variant = 0; variant < 2; ++variant) {
        // The previous variant switched encryption off, so the key is set again to give each one
        // an active session to end.
        ASSERT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
        // Taken after the key was set, since setting it writes to the link too.
        const size_t writes = link_->writes;
        if (variant == 0) {
            EXPECT_EQ(dev_->setCommCryptKey(handle_, nullptr, nullptr, 16), OK);
        } else {
            EXPECT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, 0), OK);
        }
        EXPECT_EQ(link_->writes, writes);
        EXPECT_EQ(exchange_->m_activeCryptParam, nullptr);
    }
}

TEST_F(WBFModuleDevAPI, SessionKeyOfAnotherLengthIsRefusedBeforeSending) {
    ASSERT_EQ(setUp(), OK);
    // As long as the largest length tried, so every call describes memory that exists and only the
    // length can be the reason for refusal.
    uint8_t key[129] = {};
    for (size_t length : {size_t{1}, size_t{15}, size_t{17}, size_t{32}, size_t{129}}) {
        const size_t writes = link_->writes;
        EXPECT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, length), ARGUMENTBAD) << length;
        EXPECT_EQ(link_->writes, writes);
        EXPECT_EQ(exchange_->m_activeCryptParam, nullptr);
    }
}

// The call answers OK although no key is taken. A caller that must know whether the link is
// encrypted has to look at the active parameters, not at the result.
TEST_F(WBFModuleDevAPI, SessionKeyWithoutTheFeatureSendsNothing) {
    uint8_t key[16] = {};
    // Before set-up the exchange knows no features.
    EXPECT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
    EXPECT_EQ(link_->writes, 0u);
    EXPECT_EQ(exchange_->m_activeCryptParam, nullptr);

    // A module whose identity grants no session key.
    start([] {
        ModuleConfig config = ModuleConfig::kvz7081();
        // With this identity word set-up still succeeds but leaves feature1 off, and that feature
        // decides whether a session key is sent at all.
        config.cosWord = {0x00, 0x00, 0x00, 0x00};
        return config;
    }());
    ASSERT_EQ(setUp(), OK);
    ASSERT_FALSE(dev_->feature()->feature1);
    const size_t writes = link_->writes;
    EXPECT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
    EXPECT_EQ(link_->writes, writes);
    EXPECT_EQ(exchange_->m_activeCryptParam, nullptr);
}

// The parameters may become active only once the module has accepted the key. Were they switched
// on earlier, the host would encrypt for a module that holds no key; the plain 0xA9 at the end
// shows that the link still works.
TEST_F(WBFModuleDevAPI, RefusedSessionKeyLeavesTheLinkAsItWas) {
    ASSERT_EQ(setUp(), OK);
    link_->engine().injectFault(Fault::withStatus(0x01).on(0xB5));
    uint8_t key[16] = {7};
    EXPECT_NE(dev_->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
    EXPECT_EQ(exchange_->m_activeCryptParam, nullptr);
    link_->engine().clearReceived();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(dev_->getDeviceInfo(handle_, nullptr, 0x8000, &info), OK);
    EXPECT_FALSE(link_->engine().received().at(0).encrypted);
}

TEST_F(WBFModuleDevAPI, SignatureVerifiesUnderTheModulePublicKey) {
    ASSERT_EQ(setUp(), OK);
    uint8_t challenge[32];
    ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
    size_t length = 0;
    // A null signature buffer asks for the size alone, which comes back through length.
    ASSERT_EQ(dev_->signWithSM2(handle_, nullptr, challenge, sizeof challenge, nullptr, &length), OK);
    EXPECT_EQ(length, 64u);
    uint8_t signature[64];
    length = 63;
    EXPECT_EQ(dev_->signWithSM2(handle_, nullptr, challenge, sizeof challenge, signature, &length), BUFFER_TOO_SMALL);
    // The length is left as the caller gave it and not raised to the 64 needed, so the size has to
    // come from a call with a null buffer.
    EXPECT_EQ(length, 63u);
    length = sizeof signature;
    ASSERT_EQ(dev_->signWithSM2(handle_, nullptr, challenge, sizeof challenge, signature, &length), OK);
    ASSERT_EQ(length, 64u);
    const auto key = ModuleSettings::modulePublicKey();
    EXPECT_EQ(CommUtil_sm2_verify_signature_core(key.data(), 64, challenge, 32, signature, 64), 0u);
    // One flipped bit must make the verification fail, which shows that the success above depended
    // on the challenge.
    challenge[0] ^= 1;
    EXPECT_NE(CommUtil_sm2_verify_signature_core(key.data(), 64, challenge, 32, signature, 64), 0u);
    EXPECT_EQ(dev_->signWithSM2(handle_, nullptr, challenge, 32, signature, nullptr), ARGUMENTBAD);
}

TEST_F(WBFModuleDevAPI, SignRunsEncryptedOnceASessionKeyIsSet) {
    ASSERT_EQ(setUp(), OK);
    uint8_t key[16] = {9, 9, 9};
    ASSERT_EQ(dev_->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
    link_->engine().clearReceived();
    uint8_t challenge[32] = {1};
    uint8_t signature[64];
    size_t length = sizeof signature;
    ASSERT_EQ(dev_->signWithSM2(handle_, nullptr, challenge, sizeof challenge, signature, &length), OK);
    const auto received = link_->engine().received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].code, 0xB4);
    EXPECT_TRUE(received[0].encrypted);
    // The record holds the data after decryption, which is why the plain challenge can be compared
    // although the command travelled encrypted.
    EXPECT_EQ(received[0].data, Bytes(challenge, challenge + 32));
}

TEST_F(WBFModuleDevAPI, ModuleAuthenticationAtSetUp) {
    // The MOS class checks the module's signature during set-up.
    auto mos = std::make_unique<DevAPI_WBFMOSFPModule>(exchange_.get(), 63);
    EXPECT_EQ(mos->initdevice(handle_, nullptr, kDeviceName, sizeof kDeviceName), OK);
    // The session key goes before the signature request, so 0xB4 is already encrypted.
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xB1, 0xB5, 0xB4}));
    EXPECT_TRUE(link_->engine().received().back().encrypted);

    // A module holding another key, whose identity grants no session key:
    // its signature does not verify.
    mos.reset();
    start([] {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.loadDevelopmentSecrets("module-sm2-other.pem");
        // Taking the session key away lets set-up pass over 0xB5 and reach the signature. With the
        // key granted, the module would already fail at unwrapping it, as the last part shows.
        config.cosWord = {0x00, 0x00, 0x00, 0x00};
        return config;
    }());
    mos = std::make_unique<DevAPI_WBFMOSFPModule>(exchange_.get(), 63);
    EXPECT_EQ(mos->initdevice(handle_, nullptr, kDeviceName, sizeof kDeviceName), CRYPTO_FAIL);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xB1, 0xB4}));

    // With a session key the foreign module cannot unwrap it and refuses.
    mos.reset();
    start([] {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.loadDevelopmentSecrets("module-sm2-other.pem");
        return config;
    }());
    mos = std::make_unique<DevAPI_WBFMOSFPModule>(exchange_.get(), 63);
    EXPECT_NE(mos->initdevice(handle_, nullptr, kDeviceName, sizeof kDeviceName), OK);
    EXPECT_EQ(exchange_->m_activeCryptParam, nullptr);
}

// Set-up of this class does not check the signature and signing itself succeeds, so a foreign
// module shows only when the caller verifies. The verifier's own code is then converted to the
// library's CRYPTO_FAIL.
TEST_F(WBFModuleDevAPI, ForeignModuleSignatureFailsWithCryptoFail) {
    // The caller checks the signature under the module public key, which the
    // foreign module does not hold.
    start([] {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.loadDevelopmentSecrets("module-sm2-other.pem");
        return config;
    }());
    ASSERT_EQ(setUp(), OK);
    uint8_t challenge[32];
    ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
    uint8_t signature[64];
    size_t length = sizeof signature;
    ASSERT_EQ(dev_->signWithSM2(handle_, nullptr, challenge, sizeof challenge, signature, &length), OK);
    const auto key = ModuleSettings::modulePublicKey();
    const uint32_t rc = CommUtil_sm2_verify_signature_core(key.data(), 64, challenge, 32, signature, 64);
    EXPECT_EQ(COSCommon_CommUtilRetConvert(rc), CRYPTO_FAIL);
}

TEST_F(WBFModuleDevAPI, LoaderSwitchSendsTheGuardWordAndReadsNothing) {
    // A target other than the fingerprint module is turned away before anything is written.
    EXPECT_EQ(dev_->toLoader(handle_, nullptr, 0, 0, COS_TARGET_DISK), ARGUMENTBAD);
    EXPECT_EQ(link_->writes, 0u);
    ASSERT_EQ(dev_->toLoader(handle_, nullptr, 0, 0, COS_TARGET_FPMODULE), OK);
    EXPECT_EQ(link_->engine().mode(), ModuleMode::Loader);
    const auto received = link_->engine().received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].code, 0xFD);
    const auto guard = ModuleSettings::loaderGuard();
    EXPECT_EQ(received[0].data, Bytes(guard.begin(), guard.end()));
    EXPECT_EQ(link_->reads, 0u);
}

// A module may leave the bus as it takes the switch, before the host sees
// the write end: a failed write is no sign that the switch was lost.
TEST_F(WBFModuleDevAPI, LoaderSwitchIsZeroOnceComposedWhateverTheWrite) {
    link_->failWrites = DeviceIoRet::COMMUNICATE_FAIL;
    EXPECT_EQ(dev_->toLoader(handle_, nullptr, 0, 0, COS_TARGET_FPMODULE), OK);
    EXPECT_EQ(link_->failedWrites, 1u);  // offered once, nothing read
    EXPECT_EQ(link_->reads, 0u);
    // The failed write never reached the simulated module, so it did not switch even though the
    // call returned OK. The result says that the command was composed and offered, not that the
    // loader is running.
    EXPECT_EQ(link_->engine().mode(), ModuleMode::UserFirmware);

    // What is checked before the command is composed still counts.
    DevAPI_WBFMOCFPModule detached(nullptr, kCOSType);
    EXPECT_EQ(detached.toLoader(handle_, nullptr, 0, 0, COS_TARGET_FPMODULE), BASEAPI_INVALID);
    EXPECT_EQ(link_->failedWrites, 1u);
}

// The whole guard block from the settings travels as the command's data, and the simulated module
// drops its user firmware on receiving it.
TEST_F(WBFModuleDevAPI, ClearingSendsTheGuardBlock) {
    ASSERT_EQ(dev_->clearCOS(handle_, nullptr), OK);
    const auto received = link_->engine().received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].code, 0xFE);
    const auto guard = ModuleSettings::clearGuard();
    EXPECT_EQ(received[0].data, Bytes(guard.begin(), guard.end()));
    EXPECT_FALSE(link_->engine().userFirmwarePresent());
}

TEST_F(WBFModuleDevAPI, GuardDataAndKeyAreSettings) {
    const uint8_t word[4] = {1, 2, 3, 4};
    // A refused setting, whether of the wrong length or null, is reported by false and not by an
    // error code.
    EXPECT_FALSE(ModuleSettings::setLoaderGuard(word, 3));
    EXPECT_FALSE(ModuleSettings::setLoaderGuard(nullptr, 4));
    ASSERT_TRUE(ModuleSettings::setLoaderGuard(word, 4));
    // Returns OK although the module rejects the word, since this class reads no answer to the
    // switch.
    ASSERT_EQ(dev_->toLoader(handle_, nullptr, 0, 0, COS_TARGET_FPMODULE), OK);
    // The module wants its own guard word: it stays in its user firmware.
    EXPECT_EQ(link_->engine().received().at(0).data, Bytes(word, word + 4));
    EXPECT_EQ(link_->engine().mode(), ModuleMode::UserFirmware);
    // Called here as well as in TearDown so that the return to the default can be checked.
    ModuleSettings::restoreDefaults();
    EXPECT_EQ(ModuleSettings::loaderGuard(), ModuleSettings::kDefaultLoaderGuard);
}

// Formatting is a real command to the module and works before set-up, while the suspend setting
// reports OK without touching the link.
TEST_F(WBFModuleDevAPI, FormatAndSelectiveSuspend) {
    ASSERT_EQ(dev_->formatDevice(handle_, nullptr, 7, nullptr, 0), OK);
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xB2}));
    const size_t writes = link_->writes;
    EXPECT_EQ(dev_->setUSBSelectiveSuspend(handle_, nullptr, 300), OK);
    EXPECT_EQ(link_->writes, writes);
}

TEST_F(WBFModuleDevAPI, RawCommands) {
    // Command 0x0D as a frame without its CRC; the reply frame comes back
    // after its CRC check, without the CRC: head and status byte.
    const uint8_t frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x0D};
    size_t length = 0;
    // With no output buffer the call reports the size needed: 8 bytes of head and 1 status byte, 9
    // in all.
    ASSERT_EQ(dev_->sendCommand(handle_, nullptr, frame, sizeof frame, nullptr, &length), OK);
    ASSERT_EQ(length, 9u);
    std::vector<uint8_t> out(length);
    size_t small = length - 1;
    EXPECT_EQ(dev_->sendCommand(handle_, nullptr, frame, sizeof frame, out.data(), &small), BUFFER_TOO_SMALL);
    // As with signing, a buffer that is too small leaves the length unchanged.
    EXPECT_EQ(small, length - 1);
    size_t exact = length;
    ASSERT_EQ(dev_->sendCommand(handle_, nullptr, frame, sizeof frame, out.data(), &exact), OK);
    EXPECT_EQ(exact, length);
    EXPECT_EQ(out[0], 0xEF);
    EXPECT_EQ(link_->engine().received().back().code, 0x0D);

    EXPECT_EQ(dev_->sendCommandEx(handle_, nullptr, 3, frame, sizeof frame, out.data(), &exact), NOT_SUPPORTED);
    EXPECT_EQ(dev_->sendCommandEx(handle_, nullptr, 1, nullptr, 0, out.data(), &exact), BASEAPI_INVALID);
    EXPECT_EQ(dev_->sendCommand(handle_, nullptr, frame, sizeof frame, out.data(), nullptr), BASEAPI_INVALID);

    // Type 2: the bytes are the frame body as they are, here a whole module
    // frame with its CRC; the body of the answer comes back unchanged.
    const Bytes whole = modulesim::ModuleFrame::build({0xA9}, false);
    std::vector<uint8_t> raw(256);
    // Holds the capacity on the way in and the size of the answer on the way out, which the parser
    // needs.
    size_t rawLength = raw.size();
    ASSERT_EQ(dev_->sendCommandEx(handle_, nullptr, 2, whole.data(), whole.size(), raw.data(), &rawLength), OK);
    const auto answer = modulesim::ModuleFrame::parse(raw.data(), rawLength);
    ASSERT_EQ(answer.fault, modulesim::ModuleFrame::Fault::None);
    // The first payload byte is the status, so the text begins one byte later.
    EXPECT_EQ(Bytes(answer.payload.begin() + 1, answer.payload.end()), modulesim::fromText("V1.0.9_01|"));
}

}  // namespace
