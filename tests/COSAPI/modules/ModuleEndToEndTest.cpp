// The library interface against the simulated module on an emulated USB bus:
// the real vendor-class transport through libusb, the vendor-tag exchange,
// the device cores the factory builds for the module and its loader, the
// module device management and the loader, from connection to a firmware
// download and back.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "APIs/DevAPI/ModuleSettings.h"
#include "COSAPI.h"
#include "DeviceIo/CommUtility/CommCrypto.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using modulesim::Bytes;
using modulesim::ModuleConfig;
using modulesim::ModuleMode;
using namespace std::chrono_literals;

// The same simulated module is listed as 202 while it runs its user firmware and as 204 while it
// runs its loader, so connecting under one of them also depends on the mode it is in.
constexpr _COSAPI_COSTYPE kUserCOSType = 202;
constexpr _COSAPI_COSTYPE kLoaderCOSType = 204;

// Collects the percentages a download reports. record is static so that it can be passed as a
// plain callback; the user pointer handed over with it must be the Progress itself, which has to
// live until the download returns.
struct Progress {
    std::vector<unsigned long> values;
    std::function<void(unsigned long)> hook;
    static void record(void* user, unsigned long percent) {
        auto* self = static_cast<Progress*>(user);
        self->values.push_back(percent);
        if (self->hook) self->hook(percent);
    }
};

std::vector<uint8_t> codesOf(const std::vector<modulesim::ReceivedCommand>& received) {
    std::vector<uint8_t> codes;
    for (const auto& c : received) codes.push_back(c.code);
    return codes;
}

// The parts are held by pointer so that a case can call start() again with another configuration
// and replace the module that SetUp built. Cases connect for themselves, because the COS type
// depends on the mode under test.
class ModuleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { start(ModuleConfig::kvz7081()); }

    void TearDown() override {
        disconnect();
        usb_.reset();
        engine_.reset();
        testbed_.reset();
        // These settings outlive the fixture, so they are put back for the next case.
        ModuleSettings::restoreDefaults();
    }

    // Takes down what is there from the connection back to the testbed, then builds in the
    // opposite order, because the USB module refers to both the testbed and the engine. On the
    // first call there is nothing to take down and the resets do nothing.
    void start(ModuleConfig config) {
        disconnect();
        usb_.reset();
        engine_.reset();
        testbed_.reset();
        testbed_ = std::make_unique<usbsim::Testbed>();
        ASSERT_TRUE(testbed_->InMockEnvironment());
        engine_ = std::make_unique<modulesim::ModuleEngine>(std::move(config));
        // On a bus of its own: nothing an earlier case left owed on the
        // module's path is waited for here.
        usb_ = std::make_unique<modulesim::UsbModule>(*testbed_, *engine_, usbsim::FreshBus());
    }

    // start() replaces the engine, so a reference taken before it must not be used afterwards.
    modulesim::ModuleEngine& engine() { return *engine_; }

    // Waits for the device to be listed under its present name.
    bool listed(_COSAPI_COSTYPE cosType, _COSAPI_ENUM_ELEMENT* found) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Read afresh in each round, since the name may change when the module restarts; a
            // round with an empty name is skipped.
            const std::string name = usb_->pathName();
            size_t count = 0;
            if (!name.empty() && COSAPI_EnumDevice(nullptr, nullptr, &count) == OK && count != 0) {
                std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
                if (COSAPI_EnumDevice(nullptr, elements.data(), &count) == OK) {
                    for (size_t i = 0; i < count; ++i) {
                        if (elements[i].cosType == cosType && name == elements[i].devName) {
                            *found = elements[i];
                            return true;
                        }
                    }
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }


    // The commands sent while connecting stay in the engine's record. The first case checks them,
    // and others clear the record themselves where they count.
    void connect(_COSAPI_COSTYPE cosType) {
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(listed(cosType, &element)) << cosType;
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx_), OK) << cosType;
        ASSERT_NE(ctx_, nullptr);
    }

    void disconnect() {
        if (ctx_ != nullptr) COSAPI_DisConnect(ctx_, nullptr);
        // Clearing the pointer makes a second call harmless: a case may disconnect by itself, and
        // start() and TearDown will do so again.
        ctx_ = nullptr;
    }

    std::vector<uint8_t> sentCodes() const { return codesOf(engine_->received()); }

    std::unique_ptr<usbsim::Testbed> testbed_;
    std::unique_ptr<modulesim::ModuleEngine> engine_;
    std::unique_ptr<modulesim::UsbModule> usb_;
    _COSAPIContext* ctx_ = nullptr;
};

TEST_F(ModuleEndToEnd, ConnectionRunsSetUpAndInformationComesGroupByGroup) {
    connect(kUserCOSType);
    // Connecting as the user firmware sends two commands of its own before the caller asks for
    // anything.
    EXPECT_EQ(sentCodes(), (std::vector<uint8_t>{0xA1, 0xB1}));

    struct Case {
        uint32_t mask;
        std::vector<uint8_t> codes;
    };
    // Each mask is paired with the commands it may cost. 0x61808 has five bits set but takes only
    // two commands, so several bits are answered from one reply, and an empty mask succeeds
    // without any traffic.
    const Case cases[] = {
        {0x10, {0xA1}}, {0x61808, {0xA1, 0xB7}}, {0x8000, {0xA9}}, {0x200000, {0xFC}}, {0x0, {}},
    };
    for (const Case& c : cases) {
        engine().clearReceived();
        _COSAPI_DevInfo info{};
        ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, c.mask, &info), OK) << std::hex << c.mask;
        EXPECT_EQ(sentCodes(), c.codes) << std::hex << c.mask;
    }

    _COSAPI_DevInfo info{};
    // All the groups but 0x200000 in one call; the fields are then compared with the module's own
    // configuration and with fixed values.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x61818 | 0x8000, &info), OK);
    const ModuleConfig config = engine().config();
    // Built from a length of 32, so the comparison does not depend on a terminating zero in the
    // field.
    EXPECT_EQ(std::string(info.serialNumber, 32), config.serialNumber);
    EXPECT_EQ(info.stateWord, 0x08000001u);
    EXPECT_EQ(info.maxRecordCount, 100u);
    EXPECT_EQ(info.enrollPressCount, 6u);
    EXPECT_STREQ(info.firmwareVersion, "V1.0.9_01|");

    engine().clearReceived();
    // One unsupported bit refuses the whole request: 0x18 | 0x2000 fails although 0x18 alone could
    // be served. The check after the loop shows that no part of it was sent.
    for (uint32_t mask : {0x2000u, 0x10000u, 0x80000u, 0x18u | 0x2000u}) {
        EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, mask, &info), NOT_SUPPORTED) << std::hex << mask;
    }
    EXPECT_TRUE(engine().received().empty());
}

TEST_F(ModuleEndToEnd, SessionKeyLeavesOnlyEncryptedCommandsOnTheWire) {
    connect(kUserCOSType);
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, key, sizeof key), OK);
    ASSERT_TRUE(engine().sessionKey().has_value());
    EXPECT_EQ(*engine().sessionKey(), Bytes(key, key + 16));

    engine().clearReceived();
    _COSAPI_DevInfo info{};
    // 0x8010 joins the groups 0x10 and 0x8000, which gives the 0xA1 and 0xA9 expected below; the
    // signature adds 0xB4.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x8010, &info), OK);
    EXPECT_STREQ(info.firmwareVersion, "V1.0.9_01|");
    uint8_t challenge[32];
    ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
    uint8_t signature[64];
    size_t length = sizeof signature;
    ASSERT_EQ(COSAPI_SignWithSM2(ctx_, nullptr, challenge, sizeof challenge, signature, &length), OK);

    const auto received = engine().received();
    EXPECT_EQ(codesOf(received), (std::vector<uint8_t>{0xA1, 0xA9, 0xB4}));
    for (const auto& c : received) EXPECT_TRUE(c.encrypted) << int(c.code);
    // The engine records the data after decryption, so the challenge can be compared in the clear
    // even though the command travelled encrypted.
    EXPECT_EQ(received.back().data, Bytes(challenge, challenge + 32));

    // Switching back to plain traffic sends nothing.
    const size_t before = engine().received().size();
    // A null key of length 0 is the way to turn encryption off. Only the host's side changes here,
    // and the next command arrives plain and is still answered.
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, nullptr, nullptr, 0), OK);
    EXPECT_EQ(engine().received().size(), before);
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x10, &info), OK);
    EXPECT_FALSE(engine().received().back().encrypted);
}

TEST_F(ModuleEndToEnd, SignatureVerifiesUnderTheModulePublicKey) {
    connect(kUserCOSType);
    uint8_t challenge[32];
    ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
    uint8_t signature[64];
    size_t length = sizeof signature;
    ASSERT_EQ(COSAPI_SignWithSM2(ctx_, nullptr, challenge, sizeof challenge, signature, &length), OK);
    ASSERT_EQ(length, 64u);
    // The key comes from the host's settings and not from the engine, so the check succeeds only
    // if the module signs with the private key that belongs to it.
    const auto publicKey = ModuleSettings::modulePublicKey();
    EXPECT_EQ(CommUtil_sm2_verify_signature_core(publicKey.data(), 64, challenge, 32, signature, 64), 0u);
}

TEST_F(ModuleEndToEnd, ModuleHoldingAnotherKeyFailsTheCheck) {
    // Replaces the module from SetUp with one that holds a different SM2 key, while the host's
    // public key stays as it was.
    start([] {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.loadDevelopmentSecrets("module-sm2-other.pem");
        return config;
    }());
    connect(kUserCOSType);
    uint8_t challenge[32];
    ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
    uint8_t signature[64];
    size_t length = sizeof signature;
    // Signing still returns OK: the library hands the signature over without judging it, and the
    // mismatch appears only when the caller verifies it.
    ASSERT_EQ(COSAPI_SignWithSM2(ctx_, nullptr, challenge, sizeof challenge, signature, &length), OK);
    const auto publicKey = ModuleSettings::modulePublicKey();
    const uint32_t rc = CommUtil_sm2_verify_signature_core(publicKey.data(), 64, challenge, 32, signature,
                                                           static_cast<uint32_t>(length));
    EXPECT_EQ(COSCommon_CommUtilRetConvert(rc), CRYPTO_FAIL);
    // Nor can it take a session key wrapped for the genuine module.
    uint8_t key[16] = {1};
    EXPECT_NE(COSAPI_SetCommCryptKey(ctx_, nullptr, key, sizeof key), OK);
}

TEST_F(ModuleEndToEnd, LoaderSwitchDownloadAndBackInTheNewUserFirmware) {
    // The module restarts once the host has let go of it.
    usb_->holdRestarts(true);
    connect(kUserCOSType);
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx_, nullptr, 0, 0), OK);
    disconnect();
    // The engine has changed mode already, although the restart on the bus is still held back.
    EXPECT_EQ(engine().mode(), ModuleMode::Loader);
    usb_->holdRestarts(false);
    // The device has to come back as the loader before it can be found under 204. Restarts are
    // then held again, so that the one after the download also waits for the disconnect.
    ASSERT_TRUE(usb_->waitForMode(ModuleMode::Loader, 5s));
    usb_->holdRestarts(true);

    connect(kLoaderCOSType);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x18, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber, 9), "SIMLOADER");
    EXPECT_EQ(info.stateWord, 0x00000001u);

    // 13288 bytes make four blocks: three of 4096 and a last one of 1000, which covers a block
    // that is not full.
    Bytes image(3 * 4096 + 1000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    const std::string version = "V1.1.0_02|";
    // The simulated module takes its new version from this place in the image; the last check of
    // the case reads it back through the device information.
    std::memcpy(image.data() + 64, version.data(), version.size());
    Progress progress;
    engine().clearReceived();
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(ctx_, nullptr, image.data(), image.size(), Progress::record, &progress), OK);
    // The share sent after each block, rounded down: 4096 of 13288 is 30, 8192 is 61, 12288 is 92,
    // and the last block gives 100. The 0 is reported at the start.
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 30, 61, 92, 100}));
    // The start command, four blocks and two closing commands.
    EXPECT_EQ(engine().received().size(), 1u + 4u + 2u);
    disconnect();

    EXPECT_EQ(engine().mode(), ModuleMode::UserFirmware);
    usb_->holdRestarts(false);
    ASSERT_TRUE(usb_->waitForMode(ModuleMode::UserFirmware, 5s));
    // One restart into the loader and one back into the user firmware.
    EXPECT_EQ(usb_->restarts(), 2u);
    connect(kUserCOSType);
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x8000, &info), OK);
    EXPECT_STREQ(info.firmwareVersion, "V1.1.0_02|");
}

TEST_F(ModuleEndToEnd, WrongSumAtBlockKStopsTheDownload) {
    start([] {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.startInLoader = true;
        return config;
    }());
    connect(kLoaderCOSType);
    // A byte of the third block changes on the way: the loader's sum no
    // longer matches.
    int blocks = 0;
    // The conditions are tried from left to right, so blocks goes up only for frames that carry
    // the block command. In the third of them one bit of byte 113 is flipped, and the other frames
    // pass unchanged.
    usb_->setOutFilter([&blocks](usbsim::Bytes& frame) {
        if (frame.size() > 7 + 10 && frame[8] == 0x32 && frame[9] == 0x01 && ++blocks == 3) frame[7 + 6 + 100] ^= 1;
    });
    Bytes image(5 * 4096, 0x5A);
    Progress progress;
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(ctx_, nullptr, image.data(), image.size(), Progress::record, &progress),
              IN_DATA_INVALID);
    // Each of the five blocks is worth 20 percent. The third is refused, so 60 is never reported.
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 20, 40}));
    const auto received = engine().received();
    ASSERT_EQ(received.size(), 4u);  // start and three blocks
    // The loader's 0x6A80, which ISO 7816 defines as incorrect data, is what the caller sees as
    // IN_DATA_INVALID.
    EXPECT_EQ(received.back().replyStatusWord, 0x6A80);
    // A failed download does not start the user firmware.
    EXPECT_EQ(engine().mode(), ModuleMode::Loader);
}

TEST_F(ModuleEndToEnd, DownloadRefusesAnEmptyImageBeforeSending) {
    start([] {
        ModuleConfig config = ModuleConfig::kvz7081();
        config.startInLoader = true;
        return config;
    }());
    connect(kLoaderCOSType);
    const uint8_t byte = 0;
    // One argument is wrong at a time: first a valid pointer with length 0, then a null pointer
    // with a length of 100.
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(ctx_, nullptr, &byte, 0, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(ctx_, nullptr, nullptr, 100, nullptr, nullptr), ARGUMENTBAD);
    // The record was not cleared after connecting, so this also shows that connecting to the
    // loader sends no command.
    EXPECT_TRUE(engine().received().empty());
}

}  // namespace
