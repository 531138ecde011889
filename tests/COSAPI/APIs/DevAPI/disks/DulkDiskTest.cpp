// A Dulk-line disk through the library interface: the simulated whole
// disk on an emulated SCSI disk node listed by the Dulk rows. Connecting
// authenticates with the disk's random number and opens the channel;
// version, serial number, the information record, format and PINs follow.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/WholeDisk.h"
#include "sim/scsi/ScsiTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DulkDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        scsisim::ScsiDeviceDescription desc;
        // Padded with blanks to eight characters, the fixed width of the vendor field in a SCSI
        // inquiry answer.
        desc.vendor = "Dulk    ";
        desc.blockName = "sdd";
        // Linux gives each sd disk 16 minor numbers, so the fourth one, sdd, starts at 48.
        desc.blockMinor = 48;
        testbed.AddDevice(desc, disk.get());
    }
    void TearDown() override {
        // A test that disconnects by itself sets ctx back to null, which keeps this from closing
        // the same context twice.
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
        // The tags are static and outlive the fixture. Without this call, the tags set by one test
        // would make the authentication of later tests fail.
        DevAPI_DulkDisk::restoreAuthTags();
    }
    void Connect() {
        ASSERT_EQ(disktest::ConnectListed("/dev/sdd", 13, &settings, &ctx), OK);
        ASSERT_NE(ctx, nullptr);
    }
    // The cast is unchecked. It holds after Connect, which always asks for the Dulk COS type, and
    // must not be used before it.
    DevAPI_DulkDisk& Api() { return *static_cast<DevAPI_DulkDisk*>(ctx->instance->devAPI()); }

    // The first key is for the channel, the pair for authentication. The test bed gets a plain
    // pointer to the disk, so the disk is declared first and destroyed after it.
    std::unique_ptr<disksim::WholeDisk> disk{new disksim::WholeDisk(
        disksim::LoadKey("disk-channel-dulk.key"),
        {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")})};
    scsisim::ScsiTestbed testbed;
    _cosDeviceContext settings = disktest::TimeoutsPastAHold();
    _COSAPIContext* ctx = nullptr;
};

TEST_F(DulkDisk, ConnectAuthenticatesThenOpensTheChannel) {
    Connect();
    const auto raw = disk->rawCommands();
    // The order is fixed: 0x3C reads the random number from the disk, 0x3B sends back the answer
    // made from it, and only then does the third command open the channel.
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0], (Bytes{0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00}));
    EXPECT_EQ(raw[1], (Bytes{0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00}));
    EXPECT_EQ(raw[2][1], 0x03);
    // One entry for each authentication, true when the disk accepted the answer.
    EXPECT_EQ(disk->dulkAuthentications(), (std::vector<bool>{true}));
    EXPECT_TRUE(disk->channelOpen());
    ASSERT_EQ(COSAPI_DisConnect(ctx, &settings), OK);
    ctx = nullptr;
    EXPECT_FALSE(disk->channelOpen());
}

TEST_F(DulkDisk, TagsAreSettings) {
    // The second tag is as long as the one accepted below, so it is the first tag that gets this
    // pair refused.
    ASSERT_FALSE(DevAPI_DulkDisk::setAuthTags("short", "m7081-kvz0"));
    ASSERT_TRUE(DevAPI_DulkDisk::setAuthTags("another-platform-1", "vendor-002"));
    Connect();
    // The answer made with other tags does not match what the disk expects, so its one entry is
    // false. Connecting is still expected to return OK.
    EXPECT_EQ(disk->dulkAuthentications(), (std::vector<bool>{false}));
}

TEST_F(DulkDisk, VersionSerialAndInformation) {
    Connect();
    _COSAPI_DevInfo info{};
    // 0x18 joins 0x10, the version in stateWord, and 0x8, the serial number.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x18, &info), OK);
    // Copied out to compare the bytes in memory order, whatever the byte order of the machine.
    uint8_t word[4];
    std::memcpy(word, &info.stateWord, sizeof word);
    EXPECT_EQ(Bytes(word, word + 4), (Bytes{1, 0, 2, 3}));
    EXPECT_EQ(std::string(info.serialNumber), "SIMDISK0001");
    const auto requests = disk->requests();
    ASSERT_GE(requests.size(), 2u);
    // The version is asked for first because its text decides whether the serial number is read at
    // all.
    EXPECT_EQ(requests[requests.size() - 2].cmd, 0x7F);
    EXPECT_EQ(requests.back().cmd, 0x7E);

    // Without "-v" the serial number is not read.
    const std::string plain = "KVZ DISK 1.23";
    disk->setVersion(Bytes(plain.begin(), plain.end() + 1));
    const size_t before = disk->requests().size();
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x18, &info), RECEIVE_DATA_INVALID);
    // Exactly one more request: the version was read, and the call stopped there.
    EXPECT_EQ(disk->requests().size(), before + 1);

    // The 48 bytes are two 16-bit words, low byte first, followed by texts of 8, 16 and 20 letters
    // with nothing between them. 34 12 therefore reads as 0x1234, and the record has to add the
    // zero after each text itself.
    Bytes block(48, 0);
    block[0] = 0x34;
    block[1] = 0x12;
    block[2] = 0x78;
    block[3] = 0x56;
    const std::string texts = "ABCDEFGH0123456789abcdefKLMNOPQRSTUVWXYZ0123";
    std::copy(texts.begin(), texts.end(), block.begin() + 4);
    disk->setDulkInfo(block);
    _Dulk_DiskInfo record{};
    ASSERT_EQ(Api().getDiskInfo(ctx->handle, &settings, &record), OK);
    EXPECT_EQ(record.firstWord, 0x1234);
    EXPECT_EQ(record.secondWord, 0x5678);
    EXPECT_EQ(std::string(record.firstText), "ABCDEFGH");
    EXPECT_EQ(std::string(record.secondText), "0123456789abcdef");
    EXPECT_EQ(std::string(record.thirdText), "KLMNOPQRSTUVWXYZ0123");
    EXPECT_EQ(Api().getDiskInfo(ctx->handle, &settings, nullptr), ARGUMENTBAD);

    size_t length = 0;
    // Without an output buffer the call just reports the length it needs.
    ASSERT_EQ(Api().genRandom(ctx->handle, &settings, nullptr, &length), OK);
    EXPECT_EQ(length, 32u);
    ASSERT_EQ(COSAPI_FormatDevice(ctx, &settings, 0, nullptr, 0), OK);
    EXPECT_EQ(disk->formats(), 1u);
}

TEST_F(DulkDisk, PinsUnderTheDulkKey) {
    disk->setPin(0, "8642");
    Connect();
    const std::string pin = "8642";
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, &settings, 0, reinterpret_cast<const uint8_t*>(pin.data()), pin.size()), OK);
    // The request is kept as the disk decrypted it, so a readable PIN here shows that both sides
    // used the same channel key.
    EXPECT_EQ(disk->requests().back().body, Bytes(pin.begin(), pin.end()));
    size_t count = 0;
    ASSERT_EQ(COSAPI_GetRetryCount(ctx, &settings, 0, &count), OK);
    // A correct PIN costs no try.
    EXPECT_EQ(count, disksim::WholeDisk::kMaxTries);
}

}  // namespace
