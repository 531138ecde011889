// A firmware download to the loader: start, 4096-byte blocks each with its
// 16-bit additive sum (high byte first), end and finish.
#include <gtest/gtest.h>

#include "ModuleHarness.h"

using namespace modulesim;

namespace {

constexpr size_t kBlock = 4096;

// The result of fromHex is dereferenced unchecked, so the text must be well-formed hex.
Bytes hex(const char* text)
{
    return *fromHex(text);
}

// Builds one download command for the 4096 bytes at offset. A short last block is filled up with
// FF, and the sum covers that filling too. The offset must not lie past the end of the image, or
// the unsigned subtraction below wraps.
Bytes blockCommand(const Bytes& image, size_t offset, bool breakSum = false)
{
    Bytes block(kBlock, 0xFF);
    size_t take = std::min(kBlock, image.size() - offset);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), take, block.begin());
    // 4096 bytes of at most 255 cannot overflow the sum; only its low 16 bits are sent. A block
    // full of 5A adds up to 0x5A000 and goes out as A0 00.
    unsigned sum = 0;
    for (uint8_t b : block) sum += b;
    // Adding one changes the low 16 bits whatever the sum was, so the block itself stays intact
    // and only its sum is wrong.
    if (breakSum) sum += 1;
    // The last two header bytes are the length 0x1002, which is 4098: the block and its two sum
    // bytes.
    Bytes apdu = hex("003201001002");
    apdu.insert(apdu.end(), block.begin(), block.end());
    apdu.push_back(static_cast<uint8_t>((sum >> 8) & 0xFF));
    apdu.push_back(static_cast<uint8_t>(sum & 0xFF));
    return apdu;
}

// Fills the image with a pattern that wraps at a byte (index 37 gives 259, stored as 3) and writes
// the version text over it at offset 100. The size must leave room for the text there, as the copy
// does not grow the image.
Bytes imageWithVersion(size_t size, const std::string& version)
{
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7);
    Bytes text = fromText(version);
    std::copy(text.begin(), text.end(), image.begin() + 100);
    return image;
}

// The installed version differs from the one the test images carry, so a version check shows which
// firmware the module ended up with.
ModuleConfig loaderConfig()
{
    ModuleConfig config = ModuleConfig::kvz7081();
    config.startInLoader = true;
    config.firmwareVersion = "V1.0.8_01|";
    return config;
}

}  // namespace

TEST(Loader, ReadsSerialNumberAndStateWord)
{
    ModuleHarness module(loaderConfig());
    hostside::ApduReply serial = module.apdu(hex("003000000000"));
    ASSERT_TRUE(serial.ok);
    EXPECT_EQ(serial.sw, 0x9000);
    EXPECT_GE(serial.data.size(), 9u);
    hostside::ApduReply state = module.apdu(hex("003100000000"));
    EXPECT_EQ(state.sw, 0x9000);
    EXPECT_EQ(state.data, hex("01000000"));
}

TEST(Loader, DownloadsAnImageAndRestartsWithItsVersion)
{
    ModuleHarness module(loaderConfig());
    // 8292 bytes go out as three blocks; the last holds 100 image bytes and 3996 bytes of FF.
    const Bytes image = imageWithVersion(2 * kBlock + 100, "V1.0.9_01|");

    EXPECT_EQ(module.apdu(hex("003200000000")).sw, 0x9000);
    for (size_t offset = 0; offset < image.size(); offset += kBlock)
        EXPECT_EQ(module.apdu(blockCommand(image, offset)).sw, 0x9000) << offset;
    EXPECT_EQ(module.apdu(hex("003202000000")).sw, 0x9000);
    // The end command closes the download but does not restart the module; only the finish command
    // after it does.
    EXPECT_EQ(module.engine.mode(), ModuleMode::Loader);
    EXPECT_EQ(module.apdu(hex("003300000000")).sw, 0x9000);

    EXPECT_EQ(module.engine.mode(), ModuleMode::UserFirmware);
    EXPECT_EQ(module.switches, std::vector<ModuleMode>{ModuleMode::UserFirmware});
    const Bytes installed = module.engine.installedImage();
    // The size must hold before the comparisons below run, since they step through the installed
    // image by the length of the original.
    ASSERT_EQ(installed.size(), 3 * kBlock);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), installed.begin()));
    EXPECT_TRUE(std::all_of(installed.begin() + static_cast<std::ptrdiff_t>(image.size()), installed.end(),
                            [](uint8_t b) { return b == 0xFF; }));
    auto version = module.command(0xA9);
    ASSERT_TRUE(version);
    // The first reply byte is the status, so the version text starts one byte in.
    EXPECT_EQ(std::string(version->begin() + 1, version->end()), "V1.0.9_01|");
}

TEST(Loader, RefusesABlockWithAWrongSum)
{
    ModuleHarness module(loaderConfig());
    const Bytes image = imageWithVersion(3 * kBlock, "V1.0.9_01|");
    EXPECT_EQ(module.apdu(hex("003200000000")).sw, 0x9000);
    EXPECT_EQ(module.apdu(blockCommand(image, 0)).sw, 0x9000);
    // The first block was taken, so this refusal comes in the middle of a running download.
    EXPECT_EQ(module.apdu(blockCommand(image, kBlock, true)).sw, 0x6A80);
    // A failed download leaves the module in its loader without user firmware.
    EXPECT_EQ(module.engine.mode(), ModuleMode::Loader);
    EXPECT_FALSE(module.engine.userFirmwarePresent());
    EXPECT_TRUE(module.switches.empty());

    // The next download starts again with the start command.
    EXPECT_EQ(module.apdu(hex("003200000000")).sw, 0x9000);
    for (size_t offset = 0; offset < image.size(); offset += kBlock)
        EXPECT_EQ(module.apdu(blockCommand(image, offset)).sw, 0x9000);
    EXPECT_EQ(module.apdu(hex("003202000000")).sw, 0x9000);
    EXPECT_EQ(module.apdu(hex("003300000000")).sw, 0x9000);
    // Three full blocks need no filling, so the installed image equals the original exactly.
    EXPECT_EQ(module.engine.installedImage(), image);
    EXPECT_EQ(module.engine.mode(), ModuleMode::UserFirmware);
}

TEST(Loader, OrderAndFormatFaultsTable)
{
    // The table's cases share one module and run before any start command; the two order cases
    // depend on that. The block there is well formed, so its refusal can only come from the order.
    // The last case announces 4098 bytes and carries two.
    ModuleHarness module(loaderConfig());
    const Bytes image(kBlock, 0x5A);
    struct Case {
        const char* name;
        Bytes apdu;
        uint16_t sw;
    } cases[] = {
        {"block before start", blockCommand(image, 0), 0x6985},
        {"end before start", hex("003202000000"), 0x6985},
        {"unknown instruction", hex("003900000000"), 0x6D00},
        {"other class", hex("803000000000"), 0x6E00},
        {"download step 3", hex("003203000000"), 0x6A86},
        {"lengths that do not add up", hex("003201001002AABB"), 0x6700},
    };
    for (const Case& c : cases) EXPECT_EQ(module.apdu(c.apdu).sw, c.sw) << c.name;

    EXPECT_EQ(module.apdu(hex("003200000000")).sw, 0x9000);
    // Here the announced length of four matches the data, but it is not a block with its sum, so
    // an open download still refuses it.
    Bytes shortBlock = hex("003201000004AABBCCDD");
    EXPECT_EQ(module.apdu(shortBlock).sw, 0x6700);
    // Finish in the middle of a download.
    EXPECT_EQ(module.apdu(hex("003300000000")).sw, 0x6985);
    EXPECT_EQ(module.engine.mode(), ModuleMode::Loader);
}

// A start and an end with no block between them leave the installed firmware alone, and the finish
// command restarts into it.
TEST(Loader, EmptyDownloadKeepsTheOldFirmware)
{
    ModuleHarness module(loaderConfig());
    EXPECT_EQ(module.apdu(hex("003200000000")).sw, 0x9000);
    EXPECT_EQ(module.apdu(hex("003202000000")).sw, 0x9000);
    EXPECT_EQ(module.apdu(hex("003300000000")).sw, 0x9000);
    EXPECT_EQ(module.engine.mode(), ModuleMode::UserFirmware);
    EXPECT_EQ(module.engine.firmwareVersion(), "V1.0.8_01|");
}

TEST(Loader, ClearedFirmwareKeepsTheModuleInItsLoader)
{
    ModuleHarness module(loaderConfig());
    EXPECT_EQ(module.apdu(hex("004F0000")).sw, 0x9000);
    EXPECT_FALSE(module.engine.userFirmwarePresent());
    // The finish command is accepted even with no user firmware to start; the mode check below
    // shows that the module stays where it is.
    EXPECT_EQ(module.apdu(hex("003300000000")).sw, 0x9000);
    EXPECT_EQ(module.engine.mode(), ModuleMode::Loader);
}

TEST(Loader, SetVersionWinsOverTheImage)
{
    ModuleConfig config = loaderConfig();
    config.versionAfterDownload = "V2.0.0_00|";
    ModuleHarness module(config);
    const Bytes image = imageWithVersion(kBlock, "V1.0.9_01|");
    // The replies are not checked here: the module starts with V1.0.8_01| and the image carries
    // V1.0.9_01|, so the configured version can only show up once the download has gone through.
    module.apdu(hex("003200000000"));
    module.apdu(blockCommand(image, 0));
    module.apdu(hex("003202000000"));
    module.apdu(hex("003300000000"));
    EXPECT_EQ(module.engine.firmwareVersion(), "V2.0.0_00|");
}

TEST(Loader, FullCycleFromUserFirmwareAndBack)
{
    ModuleHarness module;
    module.engine.updateConfig([](ModuleConfig& c) { c.firmwareVersion = "V1.0.8_01|"; });
    // The switch to the loader gives no reply, so an empty result is the expected outcome and the
    // mode is what proves the switch.
    EXPECT_FALSE(module.command(0xFD, module.engine.config().loaderGuard));
    ASSERT_EQ(module.engine.mode(), ModuleMode::Loader);
    // One byte more than a block forces a second block, with a single image byte and 4095 bytes of
    // FF.
    const Bytes image = imageWithVersion(kBlock + 1, "V1.0.9_01|");
    module.apdu(hex("003200000000"));
    module.apdu(blockCommand(image, 0));
    module.apdu(blockCommand(image, kBlock));
    module.apdu(hex("003202000000"));
    EXPECT_EQ(module.apdu(hex("003300000000")).sw, 0x9000);
    EXPECT_EQ(module.switches, (std::vector<ModuleMode>{ModuleMode::Loader, ModuleMode::UserFirmware}));
    EXPECT_EQ(module.engine.firmwareVersion(), "V1.0.9_01|");

    std::vector<ReceivedCommand> got = module.engine.received();
    // Six commands are on record: the switch, the start, two blocks, the end and the finish. The
    // unanswered switch counts as well.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].mode, ModuleMode::UserFirmware);
    EXPECT_EQ(got[0].code, 0xFD);
    EXPECT_FALSE(got[0].answered);
    EXPECT_EQ(got[1].mode, ModuleMode::Loader);
    EXPECT_FALSE(got[1].moduleFrame);
    EXPECT_EQ(got[1].data, hex("003200000000"));
    EXPECT_EQ(got[5].replyStatusWord, 0x9000);
}

// A frame loader keeps every module frame whole and answers 0x00; the state
// record answers its state byte and is not kept; a frame it cannot read is
// refused with 0xFC.
TEST(Loader, FrameLoaderKeepsTheFramesItTakes)
{
    ModuleConfig config = loaderConfig();
    config.frameLoader = true;
    config.frameLoaderState = 0x07;
    ModuleHarness module(config);
    auto taken = module.command(0xEE, hex("8010000000020aabb0"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, hex("00"));
    auto state = module.command(0xEE, hex("e0ee0000000000"));
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, hex("0007"));
    Bytes broken = hostside::moduleFrame(hex("50"));
    // Flipping one bit in the last CRC byte leaves the lengths right, so only the CRC is at fault.
    broken.back() ^= 0x01;
    auto refused = module.transfer(hostside::vendorFrame(broken));
    ASSERT_TRUE(refused);
    EXPECT_EQ(hostside::readModuleReply(*refused).payload, hex("fc"));

    const auto frames = module.engine.loadedFrames();
    // Of the three frames sent only the first is kept, complete with head and CRC, and with the
    // command byte leading its payload.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], hostside::moduleFrame(hex("ee8010000000020aabb0")));
}
