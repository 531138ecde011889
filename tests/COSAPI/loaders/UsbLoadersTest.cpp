// The loaders on the vendor-class USB pipes through the library interface:
// the line loader (HexLineImage, each line a frame body) and the download
// tool against the simulated module behind the vendor-tag framing, and the
// boot loader's raw binary commands against the simulated boot loader.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "COSAPI/loaders/LoaderRig.h"
#include "sim/loader/BootLoader.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/ModuleFrame.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"

namespace {

using loadertest::Bytes;
using loadertest::Progress;
using modulesim::ModuleFrame;

constexpr _COSAPI_COSTYPE kLineLoader = 103;
constexpr _COSAPI_COSTYPE kDownloadTool = 207;
constexpr _COSAPI_COSTYPE kBootLoader = 160;

// A module on the vendor-class pipes under the given ids.
class VendorModule : public ::testing::Test {
protected:
    void plug(_COSAPI_COSTYPE cosType, uint16_t productId, bool loader) {
        ASSERT_TRUE(testbed.InMockEnvironment());
        modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
        config.userIds = {0x7e4b, productId};
        config.loaderIds = {0x7e4b, productId};
        config.startInLoader = loader;
        config.frameLoader = loader;
        engine = std::make_unique<modulesim::ModuleEngine>(std::move(config));
        // On a bus of the case's own: nothing an earlier case left owed on
        // the module's path is waited for or dropped here.
        usb = std::make_unique<modulesim::UsbModule>(testbed, *engine, usbsim::FreshBus());
        ASSERT_TRUE(connection.openListed(usb->pathName(), cosType, &settings));
    }
    void TearDown() override {
        connection.close();
        usb.reset();
    }

    usbsim::Testbed testbed;
    std::unique_ptr<modulesim::ModuleEngine> engine;
    std::unique_ptr<modulesim::UsbModule> usb;
    _cosDeviceContext settings{};
    loadertest::LoaderConnection connection;
};

class LineLoader : public VendorModule {
protected:
    void SetUp() override { plug(kLineLoader, 0x0105, true); }
    uint32_t update(const Bytes& text, Progress* progress) {
        return COSAPI_FPModule_UpdateCOS(connection.ctx(), &settings, text.data(), text.size(), Progress::record,
                                         progress);
    }
    // Image lines: module frames as the loader reads them.
    static std::vector<Bytes> FrameLines() {
        return {ModuleFrame::build({0x50, 0x01, 0x02}, false), ModuleFrame::build(loadertest::Filler(600, 3), false),
                ModuleFrame::build({0x52}, false)};
    }
};

TEST_F(LineLoader, TakesAWellFormedImageLineByLine) {
    const std::vector<Bytes> lines = FrameLines();
    const loadertest::LineImage image = loadertest::Lines(lines);
    Progress progress;
    ASSERT_EQ(update(image.text, &progress), OK);
    EXPECT_EQ(engine->loadedFrames(), lines);
    // n lines: n + 1 values before the final 100.
    EXPECT_EQ(progress.values, image.progress);
}

// Text after an empty line, or after the last LF, is never sent; a NUL ends
// the text too.
TEST_F(LineLoader, TheImageEndsAtAnEmptyLineOrTheLastLineFeed) {
    const std::string first = loadertest::HexText(FrameLines()[0]);
    const std::string second = loadertest::HexText(FrameLines()[2]);
    for (const std::string& text : {first + "\n\n" + second + "\n", first + "\n" + second,
                                    first + "\r\n" + std::string(1, '\0') + second + "\n"}) {
        const size_t before = engine->loadedFrames().size();
        Progress progress;
        ASSERT_EQ(update(loadertest::TextBytes(text), &progress), OK);
        const auto frames = engine->loadedFrames();
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back(), FrameLines()[0]);
        EXPECT_EQ(progress.values.back(), 100u);
    }
}

TEST_F(LineLoader, MalformedLineIsRefusedBeforeAnythingIsSent) {
    const std::string good = loadertest::HexText(FrameLines()[0]) + "\n";
    struct Case {
        std::string bad;
        uint32_t rc;
    };
    const Case cases[] = {
        {"012\n", ARGUMENTBAD},                           // odd number of digits
        {"01G2\n", ARGUMENTBAD},                          // not a hex digit
        {"\r\n", ARGUMENTBAD},                            // only a CR
        {"0102\r\r\n", ARGUMENTBAD},                      // one CR is dropped, not two
        {std::string(2050, 'A') + "\n", BUFFER_TOO_SMALL},  // longer than 2048 digits
    };
    for (const Case& c : cases) {
        Progress progress;
        EXPECT_EQ(update(loadertest::TextBytes(good + c.bad + good), &progress), c.rc) << c.bad.substr(0, 8);
        EXPECT_TRUE(progress.values.empty());
    }
    EXPECT_TRUE(engine->received().empty());
}

TEST_F(LineLoader, ReplyStatusJudgesEachLine) {
    engine->injectFault(modulesim::Fault::withStatusWord(0x01).on(0x50));
    Progress progress;
    EXPECT_NE(update(loadertest::Lines(FrameLines()).text, &progress), OK);
    EXPECT_EQ(engine->received().size(), 1u);
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0}));
    // A line the loader cannot read as a frame is answered with a refusal.
    EXPECT_NE(update(loadertest::TextBytes("0102\n"), &progress), OK);
}

TEST_F(LineLoader, DeviceInformationAndRawCommands) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0, &info), OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0x10, &info), NOT_SUPPORTED);
    // Type 2: the frame body as given; the reply body as it came.
    const Bytes body = ModuleFrame::build({0x53, 0x09}, false);
    uint8_t out[64];
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 2, body.data(), body.size(), out, &outLength), OK);
    EXPECT_EQ(ToHex(ModuleFrame::parse(out, outLength).payload), "00");
    EXPECT_EQ(engine->loadedFrames().back(), body);
    outLength = sizeof out;
    EXPECT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 3, body.data(), body.size(), out, &outLength),
              NOT_SUPPORTED);
    EXPECT_EQ(engine->received().size(), 1u);
}

class DownloadTool : public VendorModule {
protected:
    void SetUp() override { plug(kDownloadTool, 0x9999, false); }
};

TEST_F(DownloadTool, RawCommandsOnly) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0, &info), NOT_SUPPORTED);
    const uint8_t none = 0;
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(connection.ctx(), &settings, &none, 1, nullptr, nullptr), NOT_SUPPORTED);

    // The firmware version (0xA9): as a raw frame body, and as a module frame
    // without its CRC.
    const std::string version = modulesim::ModuleConfig::kvz7081().firmwareVersion;
    const Bytes body = ModuleFrame::build({0xA9}, false);
    uint8_t out[256];
    size_t outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommand(connection.ctx(), &settings, body.data(), body.size(), out, &outLength), OK);
    const Bytes payload = ModuleFrame::parse(out, outLength).payload;
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload[0], 0x00);
    EXPECT_EQ(std::string(payload.begin() + 1, payload.end()), version);

    const Bytes frame = Hex("EF 01 FF FF 00 00 00 01 A9");
    outLength = sizeof out;
    ASSERT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 1, frame.data(), frame.size(), out, &outLength), OK);
    // The reply frame up to its payload's end (its CRC was checked and dropped).
    ASSERT_GT(outLength, ModuleFrame::kHeadBytes);
    EXPECT_EQ(Bytes(out + ModuleFrame::kHeadBytes, out + outLength), payload);
    outLength = sizeof out;
    EXPECT_EQ(COSAPI_SendCommandEx(connection.ctx(), &settings, 3, frame.data(), frame.size(), out, &outLength),
              NOT_SUPPORTED);
    EXPECT_EQ(engine->received().size(), 2u);
}

class BootLoader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        // On a bus of the case's own: a silent run leaves an answer owed.
        loader = std::make_unique<loadersim::BootLoader>(testbed, 0x1c7a, 0x1000, usbsim::FreshBus());
        settings.timeoutValid = 1;
        // Far past a held-up loader thread for each answered command; a
        // silent run waits it out once.
        settings.timeout = 2000;
        ASSERT_TRUE(connection.openListed(loader->pathName(), kBootLoader, &settings));
    }
    void TearDown() override { connection.close(); }
    uint32_t download(const Bytes& image, Progress* progress) {
        return COSAPI_FPModule_DownloadCOS(connection.ctx(), &settings, image.data(), image.size(), Progress::record,
                                           progress);
    }
    // The first ten bytes of each write frame.
    std::vector<std::string> frameHeads() const {
        std::vector<std::string> heads;
        for (const Bytes& c : loader->commands()) {
            if (!c.empty() && c[0] == 0x21) heads.push_back(ToHex(Bytes(c.begin(), c.begin() + 10)));
        }
        return heads;
    }

    usbsim::Testbed testbed;
    std::unique_ptr<loadersim::BootLoader> loader;
    _cosDeviceContext settings{};
    loadertest::LoaderConnection connection;
};

struct BootCase {
    size_t length;
    std::vector<std::string> heads;
    std::vector<unsigned long> progress;
};

// The examples: hello, erase, full frames, the last frame (empty when the
// image fills its frames), run; progress after each full frame.
TEST_F(BootLoader, DownloadsTheImageInAddressFrames) {
    const BootCase cases[] = {
        {4096, {"21 00 00 00 80 01 00 10 00 00", "21 00 10 00 80 01 00 00 00 00"}, {0, 100, 100}},
        {5000, {"21 00 00 00 80 01 00 10 00 00", "21 00 10 00 80 01 88 03 00 00"}, {0, 81, 100}},
        {100, {"21 00 00 00 80 01 64 00 00 00"}, {0, 100}},
    };
    for (const BootCase& c : cases) {
        const size_t before = loader->commands().size();
        const Bytes image = loadertest::Filler(c.length, static_cast<uint8_t>(c.length));
        Progress progress;
        ASSERT_EQ(download(image, &progress), OK) << c.length;
        EXPECT_EQ(progress.values, c.progress) << c.length;
        EXPECT_EQ(loader->memory(), image) << c.length;
        const auto commands = loader->commands();
        ASSERT_EQ(commands.size() - before, 3 + c.heads.size()) << c.length;
        EXPECT_EQ(ToHex(commands[before]), "10");
        EXPECT_EQ(ToHex(commands[before + 1]), "22 00 00 00 80 00 00 10 00 00 00 00");
        EXPECT_EQ(ToHex(commands.back()), "12 01");
        const auto heads = frameHeads();
        EXPECT_EQ(std::vector<std::string>(heads.end() - static_cast<long>(c.heads.size()), heads.end()), c.heads);
        EXPECT_TRUE(loader->ran());
    }
}

TEST_F(BootLoader, RefusedHelloStopsBeforeTheErase) {
    loader->answerNext(Hex("00 01"));
    Progress progress;
    EXPECT_EQ(download(loadertest::Filler(100, 1), &progress), DEV_RUN_COMMAND_FAIL);
    ASSERT_EQ(loader->commands().size(), 1u);
    EXPECT_FALSE(loader->erased());
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0}));
}

TEST_F(BootLoader, ShortOrRefusedWriteReplyStopsTheDownload) {
    for (const Bytes& reply : {Hex("00"), Hex("01 00")}) {
        loader->answerNext(Hex("00 00"));
        loader->answerNext(Hex("00 00"));
        loader->answerNext(reply);
        const size_t before = loader->commands().size();
        Progress progress;
        EXPECT_EQ(download(loadertest::Filler(5000, 1), &progress), DEV_RUN_COMMAND_FAIL);
        // Hello, erase and the first frame; no run.
        EXPECT_EQ(loader->commands().size() - before, 3u);
        EXPECT_EQ(progress.values, (std::vector<unsigned long>{0}));
    }
    EXPECT_FALSE(loader->ran());
}

// The run command starts the image; the loader may be gone before it answers.
TEST_F(BootLoader, SilentRunStillSucceeds) {
    for (int i = 0; i < 3; ++i) loader->answerNext(Hex("00 00"));
    loader->answerNext(std::nullopt);
    Progress progress;
    ASSERT_EQ(download(loadertest::Filler(100, 2), &progress), OK);
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 100}));
    EXPECT_TRUE(loader->ran());
}

TEST_F(BootLoader, EmptyImageIsRefusedBeforeTheErase) {
    const uint8_t none = 0;
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(connection.ctx(), &settings, &none, 0, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(connection.ctx(), &settings, nullptr, 10, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_TRUE(loader->commands().empty());
}

TEST_F(BootLoader, NoDeviceInformation) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0x8, &info), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(connection.ctx(), &settings, 0, &info), OK);
    EXPECT_TRUE(loader->commands().empty());
}

}  // namespace
