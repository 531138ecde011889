// The serial modules' loader through the library interface: the real serial
// transport on an emulated port, the serial module exchange, and the
// ApduRecordImage download as loader command 0xEE, against the simulated
// module in its loader, which keeps the frames it took.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/loaders/LoaderRig.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/ModuleFrame.h"
#include "sim/module/tty/TtyModule.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"

namespace {

using loadertest::Bytes;
using loadertest::Progress;
using modulesim::ModuleFrame;

constexpr _COSAPI_COSTYPE kSerialLoader = 32;

class SerialLoader : public ::testing::Test {
protected:
    void SetUp() override {
        testbed = std::make_unique<simtty::TtyTestbed>();
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        simtty::TtyPort* port = testbed->addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(port, nullptr);
        modulesim::ModuleConfig config = modulesim::ModuleConfig::serialMoc();
        config.startInLoader = true;
        config.frameLoader = true;
        engine = std::make_unique<modulesim::ModuleEngine>(std::move(config));
        line = std::make_unique<modulesim::TtyModule>(*port, *engine);
        settings.serialSettings = {57600, 0, 3, 0, 0};
        ASSERT_EQ(connection.open(line->devNode(), kSerialLoader, &settings), OK);
    }
    void TearDown() override {
        connection.close();
        line.reset();
        engine.reset();
        testbed.reset();
    }
    uint32_t update(const Bytes& image, Progress* progress) {
        return COSAPI_FPModule_UpdateCOS(connection.ctx(), &settings, image.data(), image.size(), Progress::record,
                                         progress);
    }
    // The payload of each frame the loader kept: the command byte and its data.
    std::vector<Bytes> payloads() const {
        std::vector<Bytes> out;
        for (const Bytes& frame : engine->loadedFrames()) out.push_back(ModuleFrame::parse(frame).payload);
        return out;
    }

    std::unique_ptr<simtty::TtyTestbed> testbed;
    std::unique_ptr<modulesim::ModuleEngine> engine;
    std::unique_ptr<modulesim::TtyModule> line;
    _cosDeviceContext settings{};
    loadertest::LoaderConnection connection;
};

TEST_F(SerialLoader, TakesAWellFormedImageRecordByRecord) {
    const std::vector<Bytes> records = loadertest::ThreeRecords();
    Progress progress;
    ASSERT_EQ(update(loadertest::Join(records), &progress), OK);
    std::vector<Bytes> expected;
    for (const Bytes& r : records) {
        Bytes payload{0xEE};
        payload.insert(payload.end(), r.begin(), r.end());
        expected.push_back(payload);
    }
    EXPECT_EQ(payloads(), expected);
    EXPECT_EQ(progress.values, loadertest::RecordProgress(records));
}

// The one-record example: the frame's payload is EE and the whole record.
TEST_F(SerialLoader, SendsTheRecordWholeAsCommandEE) {
    Progress progress;
    ASSERT_EQ(update(Hex("80 10 00 00 00 02 00 AA BB"), &progress), OK);
    ASSERT_EQ(payloads().size(), 1u);
    EXPECT_EQ(ToHex(payloads()[0]), "EE 80 10 00 00 00 02 00 AA BB");
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 100}));
}

TEST_F(SerialLoader, MalformedImageIsRefusedBeforeAnythingIsSent) {
    const Bytes good = loadertest::Record(0x80, 0x10, 0x00, 0x00, {0x01});
    for (const Bytes& image : {loadertest::Join({good, Hex("80 10 00 00 00 03 00 AA BB")}),
                               loadertest::Join({good, Hex("00 00 00")})}) {
        Progress progress;
        EXPECT_EQ(update(image, &progress), ARGUMENTBAD) << ToHex(image);
        EXPECT_TRUE(progress.values.empty());
    }
    EXPECT_TRUE(engine->received().empty());
}

TEST_F(SerialLoader, RefusedRecordEndsTheDownloadWithItsStatus) {
    engine->injectFault(modulesim::Fault::withStatusWord(0x01).on(0xEE));
    Progress progress;
    EXPECT_NE(update(loadertest::Join(loadertest::ThreeRecords()), &progress), OK);
    EXPECT_EQ(engine->received().size(), 1u);
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0}));
}

// The state query is a record without data; the reply byte plus one becomes
// the lowest byte of the state word (the library hands the class a cleared
// record, so the word is that byte alone).
TEST_F(SerialLoader, StateByteFromTheStateQuery) {
    struct Case {
        uint8_t state;
        uint32_t word;
    };
    for (const Case& c : {Case{0x05, 0x06u}, Case{0xFF, 0x00u}}) {
        engine->updateConfig([&](modulesim::ModuleConfig& config) { config.frameLoaderState = c.state; });
        _COSAPI_DevInfo info{};
        info.stateWord = 0xAABBCCDD;
        ASSERT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0x10, &info), OK);
        EXPECT_EQ(info.stateWord, c.word);
    }
    const auto received = engine->received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().code, 0xEE);
    EXPECT_EQ(ToHex(received.back().data), "E0 EE 00 00 00 00 00");
    EXPECT_TRUE(engine->loadedFrames().empty());

    const size_t sent = engine->received().size();
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0x8, &info), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0, &info), OK);
    EXPECT_EQ(engine->received().size(), sent);
}

TEST_F(SerialLoader, SecondDownloadEntryDoesNothing) {
    const Bytes image = loadertest::Join(loadertest::ThreeRecords());
    Progress progress;
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(connection.ctx(), &settings, image.data(), image.size(), Progress::record,
                                          &progress),
              OK);
    EXPECT_TRUE(progress.values.empty());
    EXPECT_TRUE(engine->received().empty());
}

TEST_F(SerialLoader, RawCommandsByType) {
    // A module frame without its CRC: the state query.
    const Bytes frame = Hex("EF 01 FF FF 00 00 00 08 EE E0 EE 00 00 00 00 00");
    uint8_t out[64];
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 1, frame.data(), frame.size(), out, &outLength), OK);
    // The reply frame up to its payload's end (its CRC was checked and dropped).
    EXPECT_EQ(ToHex(Bytes(out, out + outLength)), "EF 01 FF FF 00 00 00 02 00 05");
    outLength = sizeof out;
    EXPECT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 3, frame.data(), frame.size(), out, &outLength),
              NOT_SUPPORTED);
    EXPECT_EQ(engine->received().size(), 1u);
}

}  // namespace
