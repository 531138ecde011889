// A match-on-host module through the library interface: the simulated module
// behind an emulated vendor-class USB device is connected under COS type 201,
// which the factory serves with the match-on-host core, and calibrated and
// read through the real transport, libusb and the vendor-tag exchange.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The service's module's device type also offers it as a MOH160 module.
constexpr _COSAPI_COSTYPE kMOH160COSType = 201;

// Byte i is i * 31 + 7 modulo 256, so the run starts 7, 38, 69 and repeats only after 256 bytes. A
// shift of fewer than 256 bytes in a returned image therefore shows up in the comparison.
Bytes Pattern(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

class ImageModuleThroughLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        // The cases rely on these sizes: 25600 bytes for type 0, and 96 for type 2, where a buffer
        // of 95 is one byte short.
        config.sensorImages[0] = Pattern(160 * 160);
        config.sensorImages[2] = Pattern(96);
        engine = std::make_unique<modulesim::ModuleEngine>(std::move(config));
        // On a bus of its own: nothing an earlier case left owed on the
        // module's path is waited for here.
        usb = std::make_unique<modulesim::UsbModule>(testbed, *engine, usbsim::FreshBus());
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(Listed(&element));
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), OK);
        // Whatever connecting sent is dropped, so that the cases see just their own commands.
        engine->clearReceived();
    }
    // GoogleTest runs this even after a failed ASSERT in SetUp, so ctx may still be null. The
    // connection is closed while the device is still present, and the USB side goes before the
    // engine it was built on.
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
        usb.reset();
        engine.reset();
    }

    // Asks again every 20 ms for up to 5 s. The path name singles out this case's module, and the
    // COS type picks the entry, since one device can be listed under several types.
    bool Listed(_COSAPI_ENUM_ELEMENT* found) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            size_t count = 0;
            if (COSAPI_EnumDevice(nullptr, nullptr, &count) == OK && count != 0) {
                std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
                // The list may change after the count was taken; a failure here only leads to
                // another round.
                if (COSAPI_EnumDevice(nullptr, elements.data(), &count) == OK) {
                    for (size_t i = 0; i < count; ++i) {
                        if (elements[i].cosType == kMOH160COSType && usb->pathName() == elements[i].devName) {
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

    Bytes Codes() const {
        Bytes codes;
        for (const auto& c : engine->received()) codes.push_back(c.code);
        return codes;
    }

    usbsim::Testbed testbed;
    std::unique_ptr<modulesim::ModuleEngine> engine;
    std::unique_ptr<modulesim::UsbModule> usb;
    _COSAPIContext* ctx = nullptr;
};

TEST_F(ImageModuleThroughLibrary, CalibratesAndReadsSensorImages) {
    EXPECT_EQ(COSAPI_CalibrateFP(ctx, nullptr), OK);

    size_t length = 0;
    // A null buffer asks for the size alone, but the request still reaches the module: it accounts
    // for one of the two 0x43 codes checked below.
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 0, nullptr, &length), OK);
    EXPECT_EQ(length, 160u * 160u);
    Bytes image(length);
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 0, image.data(), &length), OK);
    EXPECT_EQ(image, Pattern(160 * 160));

    Bytes small(95);
    length = small.size();
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 2, small.data(), &length), BUFFER_TOO_SMALL);
    // length keeps the caller's 95 and is not raised to the 96 bytes needed.
    EXPECT_EQ(length, 95u);
    // The module has no image of type 1 and refuses the read.
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 1, nullptr, &length), COMMAND_INVALID);
    EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), OK);
    // One code for each library call, in order: calibration, two reads of type 0, the short read
    // of type 2, the refused type 1 and the abort. The 0x45 shows that the module is asked even
    // when the buffer turns out too small.
    EXPECT_EQ(Codes(), (Bytes{0x40, 0x43, 0x43, 0x45, 0x44, 0xF2}));
}

TEST_F(ImageModuleThroughLibrary, ImagesTravelEncryptedUnderTheSessionKey) {
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, key, sizeof key), OK);
    // Leaves exactly two commands to be counted below, the size query and the calibration.
    engine->clearReceived();
    size_t length = 0;
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 2, nullptr, &length), OK);
    EXPECT_EQ(length, 96u);
    EXPECT_EQ(COSAPI_CalibrateFP(ctx, nullptr), OK);
    const auto received = engine->received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& c : received) EXPECT_TRUE(c.encrypted) << int(c.code);
}

TEST_F(ImageModuleThroughLibrary, OffersNoEnrolmentAndSendsNothingForIt) {
    size_t length = 0;
    // Type 3 is turned down before anything is sent, unlike type 1, which goes out as 0x44 and is
    // refused by the module.
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 3, nullptr, &length), NOT_SUPPORTED);
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    COSAPI_InitFPRecord_Index(&message.record, 1);
    EXPECT_EQ(COSAPI_EnrollFP(ctx, nullptr, &message), NOT_SUPPORTED);
    size_t count = 0;
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), NOT_SUPPORTED);
    EXPECT_TRUE(engine->received().empty());
}

}  // namespace
