// The sensor-bus family of the USB mock-SPI bridge (COS type 141) on the
// real vendor-class USB transport, against the simulated bridge and the
// register-level sensor behind it. No library-interface entry reaches the
// family, so the tests drive the family object of the connected device.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "APIs/SPIAPI/SPIAPI.h"
#include "COSAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSInstance.h"
#include "sim/spibridge/SpiBridge.h"
#include "sim/usb/FreshBus.h"

namespace {

using spisim::Bytes;
using spisim::RegisterSensor;
using spisim::SpiBridge;

constexpr _COSAPI_COSTYPE kBridgeCosType = 141;

class SpiBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        // On a bus of the case's own: nothing an earlier case left owed on
        // the bridge's path is waited for here.
        bridge = std::make_unique<SpiBridge>(testbed, sensor, usbsim::FreshBus());
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(hidtest::Listed(bridge->pathName(), kBridgeCosType, &element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
        spi = ctx->instance->spiAPI();
        ASSERT_NE(spi, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, &settings), OK);
        }
    }

    // The frames the bridge received since the last call.
    std::vector<Bytes> NewFrames() {
        const std::vector<Bytes> all = bridge->frames();
        std::vector<Bytes> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    // Releases reset and selects the sensor.
    void Ready() {
        ASSERT_EQ(spi->sensorSetReset(ctx->handle, &settings, 1), OK);
        ASSERT_EQ(spi->setCS(ctx->handle, &settings, 0), OK);
    }
    uint32_t Write(const Bytes& bytes) { return spi->spiWrite(ctx->handle, &settings, bytes.data(), bytes.size()); }

    usbsim::Testbed testbed;
    RegisterSensor sensor;
    std::unique_ptr<SpiBridge> bridge;
    _cosDeviceContext settings{};
    _COSAPIContext* ctx = nullptr;
    SPIAPI* spi = nullptr;
    size_t seen = 0;
};

// 91/92 and 93/94 by level, each a single byte with nothing read back.
TEST_F(SpiBridgeTest, ResetAndChipSelectSendOneOpcodeByLevel) {
    struct Case {
        bool reset;
        uint8_t level;
        uint8_t opcode;
    };
    const Case cases[] = {{true, 0, 0x91}, {true, 1, 0x92}, {true, 0xFF, 0x92},
                          {false, 0, 0x93}, {false, 1, 0x94}, {false, 0x80, 0x94}};
    for (const Case& c : cases) {
        const uint32_t rc = c.reset ? spi->sensorSetReset(ctx->handle, &settings, c.level)
                                    : spi->setCS(ctx->handle, &settings, c.level);
        ASSERT_EQ(rc, OK);
        EXPECT_EQ(NewFrames(), std::vector<Bytes>{Bytes{c.opcode}}) << int(c.level);
    }
    EXPECT_FALSE(sensor.inReset());
    EXPECT_FALSE(sensor.selected());
    EXPECT_EQ(bridge->device().Counters().inServed, 0);
}

TEST_F(SpiBridgeTest, BusWriteReachesTheSensorRegisters) {
    Ready();
    NewFrames();
    ASSERT_EQ(Write({0x80 | 0x10, 0x01, 0x02, 0x03}), OK);
    EXPECT_EQ(NewFrames(), std::vector<Bytes>{Bytes({0xA1, 0x00, 0x04, 0x90, 0x01, 0x02, 0x03})});
    EXPECT_EQ(sensor.reg(0x10), 0x01);
    EXPECT_EQ(sensor.reg(0x11), 0x02);
    EXPECT_EQ(sensor.reg(0x12), 0x03);
}

// The literal example: 01 02 03 goes out as A1 00 03 01 02 03; the status
// byte of the answer decides the result.
TEST_F(SpiBridgeTest, BusWriteStatusByteIsMapped) {
    Ready();
    struct Case {
        uint8_t status;
        uint32_t rc;
    };
    for (const Case& c : {Case{0x00, OK}, Case{0x01, DEV_RUN_COMMAND_FAIL}, Case{0x02, DEV_TIMEOUT},
                          Case{0x7F, UNKOWN}}) {
        bridge->replaceNextAnswer({c.status});
        NewFrames();
        EXPECT_EQ(Write({0x01, 0x02, 0x03}), c.rc) << int(c.status);
        EXPECT_EQ(NewFrames(), std::vector<Bytes>{Bytes({0xA1, 0x00, 0x03, 0x01, 0x02, 0x03})});
    }
}

TEST_F(SpiBridgeTest, BusWriteWithoutChipSelectIsRefusedByTheSensor) {
    ASSERT_EQ(spi->sensorSetReset(ctx->handle, &settings, 1), OK);
    EXPECT_EQ(Write({0x90, 0x07}), DEV_RUN_COMMAND_FAIL);
    EXPECT_EQ(sensor.reg(0x10), 0x00);
}

// Empty data goes out as A1 00 00; data without a length or a length without
// data is refused before anything is sent.
TEST_F(SpiBridgeTest, BusWriteArguments) {
    Ready();
    NewFrames();
    EXPECT_EQ(spi->spiWrite(ctx->handle, &settings, nullptr, 0), OK);
    EXPECT_EQ(NewFrames(), std::vector<Bytes>{Bytes({0xA1, 0x00, 0x00})});
    const uint8_t byte = 1;
    EXPECT_EQ(spi->spiWrite(ctx->handle, &settings, &byte, 0), ARGUMENTBAD);
    EXPECT_EQ(spi->spiWrite(ctx->handle, &settings, nullptr, 1), ARGUMENTBAD);
    // 16 bits of length on the wire: a longer write is not cut.
    const Bytes tooLong(0x10000, 0);
    EXPECT_EQ(Write(tooLong), DATA_LEN_ERROR);
    EXPECT_TRUE(NewFrames().empty());
}

// The chip id comes back through a read window.
TEST_F(SpiBridgeTest, BusReadReturnsTheSensorBytes) {
    Ready();
    ASSERT_EQ(Write({RegisterSensor::kChipIdRegister}), OK);
    NewFrames();
    uint8_t buffer[4] = {};
    size_t length = 2;
    ASSERT_EQ(spi->spiRead(ctx->handle, &settings, buffer, &length), OK);
    EXPECT_EQ(NewFrames(), std::vector<Bytes>{Bytes({0xA2, 0x00, 0x02})});
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], RegisterSensor::kChipId);
    EXPECT_EQ(buffer[1], 0x00);
}

// *length 300 asks with A2 01 2C; a null buffer still reads and reports the
// count; a short *length refuses and stays as it was.
TEST_F(SpiBridgeTest, BusReadLengths) {
    Ready();
    NewFrames();
    size_t length = 300;
    ASSERT_EQ(spi->spiRead(ctx->handle, &settings, nullptr, &length), OK);
    EXPECT_EQ(NewFrames(), std::vector<Bytes>{Bytes({0xA2, 0x01, 0x2C})});
    EXPECT_EQ(length, 300u);

    bridge->replaceNextAnswer({0x00, 0x11, 0x22, 0x33});
    uint8_t buffer[2] = {};
    length = 2;
    EXPECT_EQ(spi->spiRead(ctx->handle, &settings, buffer, &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 2u);

    bridge->replaceNextAnswer({0x02});
    length = 2;
    EXPECT_EQ(spi->spiRead(ctx->handle, &settings, buffer, &length), DEV_TIMEOUT);

    EXPECT_EQ(spi->spiRead(ctx->handle, &settings, buffer, nullptr), ARGUMENTBAD);
    // The wanted count travels in 16 bits: a larger one is not cut.
    length = 0x10000;
    EXPECT_EQ(spi->spiRead(ctx->handle, &settings, nullptr, &length), ARGUMENTBAD);
    NewFrames();
    bridge->replaceNextAnswer({});
    length = 1;
    EXPECT_EQ(spi->spiRead(ctx->handle, &settings, buffer, &length), RECEIVE_DATA_INVALID);
}

// A release of reset is a command the bridge does not answer, and a command
// all the same: once the bridge owed an answer, an answer that comes after such
// a command, while no command waits, is dropped before the next command is
// written, not taken as its answer.
TEST_F(SpiBridgeTest, AStrayAnswerAfterAnUnansweredCommandIsNotTheNextOnes) {
    settings.timeoutValid = 1;
    settings.timeout = 300;
    Ready();
    uint8_t buffer[2] = {};
    size_t length = sizeof buffer;
    bridge->loseNextAnswer();
    ASSERT_EQ(spi->spiRead(ctx->handle, &settings, buffer, &length), DEV_TIMEOUT);
    // The commands the bridge answers at once get a limit far past a
    // held-up bridge thread.
    settings.timeout = 5000;
    // The next command waits for the lost answer first.
    ASSERT_EQ(Write({RegisterSensor::kChipIdRegister}), OK);
    ASSERT_EQ(spi->sensorSetReset(ctx->handle, &settings, 1), OK);
    bridge->device().QueueIn(SpiBridge::kInEndpoint, Bytes{SpiBridge::kStatusOk, 0xEE, 0xEE});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    length = sizeof buffer;
    ASSERT_EQ(spi->spiRead(ctx->handle, &settings, buffer, &length), OK);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], RegisterSensor::kChipId);
    EXPECT_EQ(buffer[1], 0x00);
}

// A3 00 01; the level follows the sensor's interrupt line, which a release
// of reset raises and a read of the status register clears.
TEST_F(SpiBridgeTest, InterruptLevelFollowsTheSensor) {
    uint8_t level = 0xEE;
    ASSERT_EQ(spi->sensorSetReset(ctx->handle, &settings, 0), OK);
    NewFrames();
    ASSERT_EQ(spi->getIntLevel(ctx->handle, &settings, &level), OK);
    EXPECT_EQ(NewFrames(), std::vector<Bytes>{Bytes({0xA3, 0x00, 0x01})});
    EXPECT_EQ(level, 0);

    Ready();
    ASSERT_EQ(spi->getIntLevel(ctx->handle, &settings, &level), OK);
    EXPECT_EQ(level, 1);

    ASSERT_EQ(Write({RegisterSensor::kStatusRegister}), OK);
    size_t length = 1;
    uint8_t status = 0;
    ASSERT_EQ(spi->spiRead(ctx->handle, &settings, &status, &length), OK);
    ASSERT_EQ(spi->getIntLevel(ctx->handle, &settings, &level), OK);
    EXPECT_EQ(level, 0);

    EXPECT_EQ(spi->getIntLevel(ctx->handle, &settings, nullptr), ARGUMENTBAD);
    bridge->replaceNextAnswer({0x00});
    EXPECT_EQ(spi->getIntLevel(ctx->handle, &settings, &level), RECEIVE_DATA_INVALID);
}

// The bridge's device management holds the exchange only.
TEST_F(SpiBridgeTest, DeviceManagementOffersNoInformation) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0, &info), NOT_SUPPORTED);
    uint8_t out[8];
    size_t outLength = sizeof(out);
    const uint8_t in[1] = {0x93};
    EXPECT_EQ(COSAPI_SendCommand(ctx, &settings, in, sizeof(in), out, &outLength), NOT_SUPPORTED);
    EXPECT_TRUE(NewFrames().empty());
}

}  // namespace
