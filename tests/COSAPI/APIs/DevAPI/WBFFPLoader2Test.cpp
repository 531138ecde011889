// The module loader against the simulated module in its loader: the
// firmware download with its blocks, sums, padding and progress, the loader's
// identity, clearing and raw commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFFPLoader2.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "COSCommon.h"
#include "SimModuleLink.h"

namespace {

using modulesim::Bytes;
using modulesim::ModuleConfig;
using modulesim::ModuleMode;

// Offset of the APDU in a bulk write, used by filters that see the whole write.
constexpr size_t kHead = modulesim::VendorTagAdapter::kHeadBytes;

// Collects the reported percentages in order; record is static and reaches the object through the
// user pointer.
struct Progress {
    std::vector<unsigned long> values;
    static void record(void* user, unsigned long percent) { static_cast<Progress*>(user)->values.push_back(percent); }
};

// INS and P1 of each APDU the loader received.
std::vector<std::pair<uint8_t, uint8_t>> apdus(const std::vector<modulesim::ReceivedCommand>& received) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    // A command too short to have INS and P1 is listed as {0, 0}, so it still takes its place in
    // the sequence.
    for (const auto& c : received)
        out.emplace_back(c.data.size() > 2 ? c.data[1] : 0, c.data.size() > 2 ? c.data[2] : 0);
    return out;
}

// Fills the image with a byte pattern and puts the version text at offset 100. The length must be
// at least 100 plus the text, as the copy does not check it.
Bytes imageOf(size_t length, const std::string& version) {
    Bytes image(length);
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    std::memcpy(image.data() + 100, version.data(), version.size());
    return image;
}

// Runs the loader class against a module that starts in its loader, with a new link, exchange and
// loader for each test.
class WBFFPLoader2 : public ::testing::Test {
protected:
    void SetUp() override {
        ModuleConfig config = ModuleConfig::kvz7081();
        // Has to be set before the config is moved into the link, whose engine is built from it.
        config.startInLoader = true;
        link_ = std::make_unique<SimModuleLink>(std::move(config));
        ASSERT_TRUE(link_->install());
        handle_ = link_->connect();
        ASSERT_NE(handle_, nullptr);
        exchange_ = std::make_unique<BaseAPIEx_WBFKey>(1);
        loader_ = std::make_unique<DevAPI_WBFFPLoader2>(exchange_.get());
    }

    void TearDown() override {
        // The loader uses the exchange through a raw pointer and goes first; the link closes the
        // handle and goes last.
        loader_.reset();
        exchange_.reset();
        link_.reset();
    }

    // Without a Progress object the callback is null too, so record is never called with a null
    // user pointer.
    uint32_t download(const Bytes& image, Progress* progress) {
        return loader_->updateCOS(handle_, nullptr, image.data(), image.size(), progress ? Progress::record : nullptr,
                                  progress, COS_TARGET_FPMODULE);
    }

    std::unique_ptr<SimModuleLink> link_;
    DeviceIoHandle* handle_ = nullptr;
    std::unique_ptr<BaseAPIEx_WBFKey> exchange_;
    std::unique_ptr<DevAPI_WBFFPLoader2> loader_;
};

TEST_F(WBFFPLoader2, DownloadOfAFewBlocksEndsInTheNewUserFirmware) {
    const Bytes image = imageOf(3 * 4096 + 100, "V2.3.4_05|");
    Progress progress;
    ASSERT_EQ(download(image, &progress), OK);
    // The image has 12388 bytes in four blocks: 4096, 8192 and 12288 bytes done give 33, 66 and
    // 99, and the end adds 100.
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 33, 66, 99, 100}));
    // 32 00 starts the download, 32 01 carries each of the four blocks, 32 02 closes it and 33 00
    // comes last.
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x32, 0x00}, {0x32, 0x01}, {0x32, 0x01}, {0x32, 0x01},
                                                               {0x32, 0x01}, {0x32, 0x02}, {0x33, 0x00}};
    EXPECT_EQ(apdus(link_->engine().received()), expected);

    // The loader holds the image padded to whole blocks with FF.
    Bytes padded = image;
    padded.resize(4 * 4096, 0xFF);
    EXPECT_EQ(link_->engine().installedImage(), padded);
    EXPECT_EQ(link_->engine().mode(), ModuleMode::UserFirmware);

    // The module is back in its user firmware with the new version.
    BaseAPIEx_WBFKey userExchange;
    // Uses a second exchange, built with its default argument and not the fixture's 1, over the
    // same handle, now that the module has left its loader.
    DevAPI_WBFMOCFPModule module(&userExchange, 202);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(module.getDeviceInfo(handle_, nullptr, 0x8000, &info), OK);
    // The text placed at offset 100 comes back whole, with its closing bar.
    EXPECT_STREQ(info.firmwareVersion, "V2.3.4_05|");
}

TEST_F(WBFFPLoader2, BlockCommandsCarryTheDataAndSumHighByteFirst) {
    const Bytes image(4097, 0x00);
    Progress progress;
    ASSERT_EQ(download(image, &progress), OK);
    EXPECT_EQ(progress.values, (std::vector<unsigned long>{0, 99, 100}));
    const auto received = link_->engine().received();
    // One start, two blocks, one end and the final 33 command.
    ASSERT_EQ(received.size(), 5u);
    // 00 32 01 00, Lc 10 02, 4096 bytes, the sum.
    const Bytes& first = received[1].data;
    // Six header bytes come before the data, and Lc 0x1002 = 4098 covers the 4096 data bytes and
    // the two sum bytes.
    ASSERT_EQ(first.size(), 6u + 4098u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 6), (Bytes{0x00, 0x32, 0x01, 0x00, 0x10, 0x02}));
    EXPECT_EQ(first[6 + 4096], 0x00);
    EXPECT_EQ(first[6 + 4097], 0x00);
    const Bytes& second = received[2].data;
    ASSERT_EQ(second.size(), 6u + 4098u);
    // Offset 6 holds the image's last byte and offsets 7 to 4101 are FF padding. The sum counts
    // the padding too: 4095 * 255 modulo 65536 is 0xEF01.
    EXPECT_EQ(second[6], 0x00);
    EXPECT_EQ(second[7], 0xFF);
    EXPECT_EQ(second[6 + 4095], 0xFF);
    EXPECT_EQ(second[6 + 4096], 0xEF);
    EXPECT_EQ(second[6 + 4097], 0x01);
    // The header-only commands go with Le 00 00.
    EXPECT_EQ(received[0].data, (Bytes{0x00, 0x32, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(received[3].data, (Bytes{0x00, 0x32, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(received[4].data, (Bytes{0x00, 0x33, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(WBFFPLoader2, ImageOfWholeBlocksSendsNoPaddedBlock) {
    for (size_t blocks : {size_t{1}, size_t{3}}) {
        // The download of the previous pass leaves the module in its user firmware, so the loader
        // is entered again and the command list emptied before counting.
        link_->engine().restartIn(ModuleMode::Loader);
        link_->engine().clearReceived();
        Progress progress;
        ASSERT_EQ(download(Bytes(blocks * 4096, 0xFF), &progress), OK);
        // The three extra commands are the start, the end and the final 33; a needless padded
        // block would make it four.
        EXPECT_EQ(link_->engine().received().size(), blocks + 3);
        const std::vector<unsigned long> expected =
            blocks == 1 ? std::vector<unsigned long>{0, 100} : std::vector<unsigned long>{0, 33, 66, 100};
        EXPECT_EQ(progress.values, expected);
        // A block of 4096 FF bytes sums to F000.
        const Bytes block = link_->engine().received().at(1).data;
        EXPECT_EQ(block[6 + 4096], 0xF0);
        EXPECT_EQ(block[6 + 4097], 0x00);
    }
}

TEST_F(WBFFPLoader2, WrongSumAtBlockKStopsTheDownload) {
    const Bytes image = imageOf(4 * 4096, "V9.9.9_99|");
    for (size_t k : {size_t{0}, size_t{2}}) {
        link_->engine().restartIn(ModuleMode::Loader);
        link_->engine().clearReceived();
        size_t blocksSeen = 0;
        // A byte of block k changes on its way to the loader.
        link_->outFilter = [&](Bytes& frame) {
            // Picks out the block commands. The size test comes first, so the indexing stays
            // inside the write and the six-byte start and end commands drop out.
            if (frame.size() > kHead + 10 && frame[kHead + 1] == 0x32 && frame[kHead + 2] == 0x01) {
                // Blocks count from 0. Flipping one bit of data byte 17 shifts the block's sum by
                // 64 either way, so it cannot match the sum the host has already put in the frame.
                if (blocksSeen++ == k) frame[kHead + 6 + 17] ^= 0x40;
            }
        };
        Progress progress;
        EXPECT_EQ(download(image, &progress), IN_DATA_INVALID) << k;
        // Start and blocks 0..k; nothing after the refused block, no final 100.
        EXPECT_EQ(link_->engine().received().size(), k + 2) << k;
        // The loader's status word 6A80 is what reaches the caller as IN_DATA_INVALID.
        EXPECT_EQ(link_->engine().received().back().replyStatusWord, 0x6A80);
        // Progress is reported before each block, the refused one included: for k = 2 the values
        // are 0, 25 and 50.
        EXPECT_EQ(progress.values.size(), k + 1) << k;
        EXPECT_EQ(link_->engine().mode(), ModuleMode::Loader);
    }
}

TEST_F(WBFFPLoader2, RefusalsBeforeAnythingIsSent) {
    // The wrong target, the null image and the zero length are each tried with the other arguments
    // valid.
    const Bytes image(10, 1);
    EXPECT_EQ(loader_->updateCOS(handle_, nullptr, image.data(), image.size(), nullptr, nullptr, COS_TARGET_DISK),
              ARGUMENTBAD);
    EXPECT_EQ(loader_->updateCOS(handle_, nullptr, nullptr, 10, nullptr, nullptr, COS_TARGET_FPMODULE), ARGUMENTBAD);
    Progress progress;
    EXPECT_EQ(loader_->updateCOS(handle_, nullptr, image.data(), 0, Progress::record, &progress, COS_TARGET_FPMODULE),
              ARGUMENTBAD);
    EXPECT_EQ(link_->writes, 0u);
    // An empty image would count as 100 percent in LoaderProgress, so this also shows that the
    // refusal comes before any progress call.
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(WBFFPLoader2, RefusedStartSendsNoBlock) {
    // The fault answers INS 32 with status 6985, and the first such command is the start. The
    // download ends there with DEV_STATE_INVALID, before the first progress value.
    link_->engine().injectFault(modulesim::Fault::withStatusWord(0x6985).on(0x32));
    Progress progress;
    EXPECT_EQ(download(Bytes(5000, 3), &progress), DEV_STATE_INVALID);
    EXPECT_EQ(link_->engine().received().size(), 1u);
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(WBFFPLoader2, LoaderIdentity) {
    uint32_t mask = 0;
    ASSERT_EQ(loader_->getSupportedDevInfo(&mask), OK);
    // 0x8 asks for the serial number and 0x10 for the state word; the loader offers just these
    // two.
    EXPECT_EQ(mask, 0x18u);
    _COSAPI_DevInfo info{};
    // Filling the field with x first shows that the bytes behind the nine-character serial are set
    // to zero and not left over.
    std::memset(info.serialNumber, 'x', sizeof info.serialNumber);
    ASSERT_EQ(loader_->getDeviceInfo(handle_, nullptr, 0x18, &info), OK);
    char expected[32] = {};
    std::memcpy(expected, "SIMLOADER", 9);
    EXPECT_EQ(std::memcmp(info.serialNumber, expected, 32), 0);
    EXPECT_EQ(info.stateWord, 0x00000001u);

    // The four bytes are read low byte first: 01 02 03 04 becomes 0x04030201.
    link_->engine().updateConfig([](ModuleConfig& c) { c.loaderStateWord = {0x01, 0x02, 0x03, 0x04}; });
    ASSERT_EQ(loader_->getDeviceInfo(handle_, nullptr, 0x10, &info), OK);
    EXPECT_EQ(info.stateWord, 0x04030201u);

    link_->engine().clearReceived();
    // An empty mask asks for nothing and succeeds. An unknown bit and a null result are refused,
    // and none of the three sends a command.
    EXPECT_EQ(loader_->getDeviceInfo(handle_, nullptr, 0, &info), OK);
    EXPECT_EQ(loader_->getDeviceInfo(handle_, nullptr, 0x20, &info), NOT_SUPPORTED);
    EXPECT_EQ(loader_->getDeviceInfo(handle_, nullptr, 0x8, nullptr), ARGUMENTBAD);
    EXPECT_TRUE(link_->engine().received().empty());

    // A serial of eight bytes is too short for the loader's answer and is reported as bad received
    // data; it is not padded.
    link_->engine().updateConfig([](ModuleConfig& c) { c.loaderSerial = modulesim::fromText("SHORTSER"); });
    EXPECT_EQ(loader_->getDeviceInfo(handle_, nullptr, 0x8, &info), RECEIVE_DATA_INVALID);
}

TEST_F(WBFFPLoader2, ClearingAndRawCommands) {
    ASSERT_EQ(loader_->clearCOS(handle_, nullptr), OK);
    // The clear command is the bare four-byte header, without the Le bytes that the download's
    // header-only commands carry.
    EXPECT_EQ(link_->engine().received().back().data, (Bytes{0x00, 0x4F, 0x00, 0x00}));
    EXPECT_FALSE(link_->engine().userFirmwarePresent());

    // Every type goes as a raw body: the state-word read and its answer.
    const uint8_t apdu[] = {0x00, 0x31, 0x00, 0x00, 0x00, 0x00};
    for (uint32_t type : {1u, 2u, 3u, 77u}) {
        uint8_t out[16];
        size_t length = 0;
        ASSERT_EQ(loader_->sendCommandEx(handle_, nullptr, type, apdu, sizeof apdu, nullptr, &length), OK);
        // The raw answer keeps its status word: four state bytes and 90 00 make 6.
        EXPECT_EQ(length, 6u);
        size_t small = 5;
        // A short buffer leaves the length at the caller's 5 and does not report the 6 needed.
        EXPECT_EQ(loader_->sendCommandEx(handle_, nullptr, type, apdu, sizeof apdu, out, &small), BUFFER_TOO_SMALL);
        EXPECT_EQ(small, 5u);
        length = sizeof out;
        ASSERT_EQ(loader_->sendCommandEx(handle_, nullptr, type, apdu, sizeof apdu, out, &length), OK);
        EXPECT_EQ(Bytes(out, out + length), (Bytes{0x01, 0x00, 0x00, 0x00, 0x90, 0x00}));
    }
    size_t length = 0;
    // A missing command or a missing length pointer gives BASEAPI_INVALID here, where updateCOS
    // answers a null image with ARGUMENTBAD.
    EXPECT_EQ(loader_->sendCommand(handle_, nullptr, nullptr, 0, nullptr, &length), BASEAPI_INVALID);
    EXPECT_EQ(loader_->sendCommandEx(handle_, nullptr, 2, apdu, sizeof apdu, nullptr, nullptr), BASEAPI_INVALID);
}

TEST_F(WBFFPLoader2, AddSumOfTheLoader) {
    uint16_t sum = 1;
    std::vector<uint8_t> ramp(4096);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i % 256);
    ASSERT_EQ(loader_->calc_add_sum(ramp.data(), ramp.size(), sum), OK);
    EXPECT_EQ(sum, 0xF800);
    // sum still holds 0xF800 from the call above, so the 0 shows that an empty input resets it.
    ASSERT_EQ(loader_->calc_add_sum(ramp.data(), 0, sum), OK);
    EXPECT_EQ(sum, 0);
    // Null is refused once a length is given with it.
    EXPECT_EQ(loader_->calc_add_sum(nullptr, 1, sum), ARGUMENTBAD);
}

}  // namespace
