// A Safe disk through the library interface: the simulated whole disk
// answers raw blocks and channel commands behind an emulated USB bulk-only
// interface; the real transport, libusb and the SafeDisk exchange carry
// every command. Connecting authenticates the host under key 1; the
// serial number, the ISO area, the loader switch and APDU pass-through
// follow.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/DiskChannelSettings.h"
#include "APIs/DevAPI/disks/DevAPI_SafeDisk.h"
#include "COSAPI/APIs/BaseAPIEx/disks/DiskRig.h"
#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/WholeDisk.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr _COSAPI_COSTYPE kSafeDiskCOSType = 19;
constexpr uint16_t kVendor = 0x7e4b;
constexpr uint16_t kProduct = 0x0d10;

// The first key is the channel key and the pair is indexed 0 and 1, the same indexes externalAuth
// takes. The caller owns the returned pointer, and the fixtures put it straight into a unique_ptr.
disksim::WholeDisk* MakeDisk(bool kindByte = false) {
    return new disksim::WholeDisk(disksim::LoadKey("disk-channel-safedisk.key"),
                                  {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}, kindByte);
}

// Runs against the disk through a library connection. Member order matters: the rig is built from
// the disk, and settings and ctx are references into the rig, so each must follow what it refers
// to. Destruction runs the other way, so the rig is gone before the disk.
class SafeDisk : public ::testing::Test {
protected:
    // A key replaced through DiskChannelSettings is not held by the fixture and would carry over
    // into the next test, whose authentication would then fail.
    void TearDown() override { DiskChannelSettings::restoreDefaults(); }
    uint32_t TryConnect() { return rig.TryConnect(); }
    void Connect() {
        ASSERT_EQ(rig.TryConnect(), OK);
        ASSERT_NE(rig.ctx, nullptr);
    }
    DevAPI_SafeDisk& Api() { return rig.Dev<DevAPI_SafeDisk>(); }

    std::unique_ptr<disksim::WholeDisk> disk{MakeDisk()};
    disktest::DiskRig rig{*disk, kVendor, kProduct, kSafeDiskCOSType};
    _cosDeviceContext& settings = rig.settings;
    _COSAPIContext*& ctx = rig.ctx;
};

TEST_F(SafeDisk, ConnectingAuthenticatesUnderKey1) {
    Connect();
    const auto raw = disk->rawCommands();
    // Connecting costs exactly two commands: 0x3C fetches the challenge and 0x3B sends the
    // response. Later counts in this test build on these two.
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0], (Bytes{0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(raw[1], (Bytes{0x3B, 0x07, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto auths = disk->authentications();
    ASSERT_EQ(auths.size(), 1u);
    EXPECT_EQ(auths[0], (std::pair<uint8_t, bool>{1, true}));

    // Key 0 answers as well; another index is refused after the challenge.
    ASSERT_EQ(Api().externalAuth(ctx->handle, &settings, 0), OK);
    EXPECT_EQ(disk->authentications().back(), (std::pair<uint8_t, bool>{0, true}));
    EXPECT_EQ(Api().externalAuth(ctx->handle, &settings, 2), ARGUMENTBAD);
    // Two commands from connecting, two for key 0 and one challenge for index 2 make five. The
    // second byte 0x06 of the last one shows that no response followed.
    EXPECT_EQ(disk->rawCommands().size(), 5u);
    EXPECT_EQ(disk->rawCommands().back()[1], 0x06);
}

TEST_F(SafeDisk, AuthenticationKeysAreSettings) {
    // A host holding another key 1 sends a response the disk rejects.
    const std::string other(32, 'x');
    // The key has to be replaced before Connect, because the authentication happens while
    // connecting.
    ASSERT_TRUE(DiskChannelSettings::setAuthKey(1, reinterpret_cast<const uint8_t*>(other.data()), other.size()));
    Connect();
    // Connect still returned OK, so a rejected response does not fail the connection. The disk's
    // own record is what tells the two outcomes apart.
    EXPECT_EQ(disk->authentications().back(), (std::pair<uint8_t, bool>{1, false}));
    EXPECT_FALSE(DiskChannelSettings::setAuthKey(2, reinterpret_cast<const uint8_t*>(other.data()), other.size()));
}

// Short answers, over the SCSI pass-through transport, which hands over
// exactly what the disk sent.
class SafeDiskShort : public ::testing::Test {
protected:
    // The rig takes the disk's pointer and api takes the address of exchange, so the declaration
    // order must stay as it is.
    std::unique_ptr<disksim::WholeDisk> disk{MakeDisk()};
    ::DiskRig rig{disk.get()};
    BaseAPIEx_SafeDisk exchange;
    DevAPI_SafeDisk api{&exchange};
};

TEST_F(SafeDiskShort, ShortChallengeFailsTheSetUp) {
    // The shortening applies to one read. The second initdevice below therefore gets a full
    // challenge and succeeds with no reset in between.
    disk->shortenNextRead(40);
    EXPECT_EQ(api.initdevice(rig.handle, nullptr, nullptr, 512), RECEIVE_DATA_INVALID);
    // The set-up stops at the short challenge, so the disk never gets a response to judge.
    EXPECT_TRUE(disk->authentications().empty());
    ASSERT_EQ(api.initdevice(rig.handle, nullptr, nullptr, 512), OK);
    EXPECT_EQ(disk->authentications().back(), (std::pair<uint8_t, bool>{1, true}));
}

TEST_F(SafeDiskShort, SerialShorterThanItsCount) {
    disk->setSerial("ABC");
    // The answer is a count byte followed by the characters. Three bytes hold the count 3 and
    // "AB", one short; four bytes hold the whole serial, and the rest of the block is not needed.
    disk->shortenNextRead(3);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(api.getDeviceInfo(rig.handle, nullptr, 0x8, &info), RECEIVE_DATA_INVALID);
    disk->shortenNextRead(4);
    EXPECT_EQ(api.getDeviceInfo(rig.handle, nullptr, 0x8, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber), "ABC");
}

TEST_F(SafeDiskShort, IsoReadHandsOverOnlyWhatCame) {
    Bytes data(600);
    // The pattern gives byte 100 the value 0xF6 (5 * 100 + 2 = 502, less 256), which differs from
    // the 0xEE fill, so one byte copied too many would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 2);
    ASSERT_EQ(api.writeISO(rig.handle, nullptr, 0, data.data(), data.size()), OK);
    disk->shortenNextRead(100);
    Bytes out(600, 0xEE);
    size_t length = out.size();
    EXPECT_EQ(api.readISO(rig.handle, nullptr, 0, out.data(), &length), RECEIVE_DATA_INVALID);
    // Even on failure the length is set to the bytes received, and those bytes are handed over;
    // the buffer past them keeps its fill.
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), Bytes(data.begin(), data.begin() + 100));
    EXPECT_EQ(out[100], 0xEE);
}

TEST_F(SafeDisk, SerialNumberWriteAndRead) {
    Connect();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber), "SIMDISK0001");

    struct Case {
        size_t length;
        uint32_t rc;
    };
    // 31 characters is the longest serial taken and 32 the first refused. An empty serial is valid
    // and reads back as an empty string.
    for (const Case& c : {Case{0, OK}, Case{31, OK}, Case{32, ARGUMENTBAD}, Case{300, ARGUMENTBAD}}) {
        const std::string serial(c.length, 'N');
        EXPECT_EQ(COSAPI_FPModule_WriteSN(ctx, &settings, reinterpret_cast<const uint8_t*>(serial.data()), serial.size()),
                  c.rc)
            << c.length;
        if (c.rc != OK) continue;
        // The serial travels in a 512-byte block: the count in byte 0 and a fixed four-byte
        // trailer from byte 508.
        const Bytes block = disk->lastSerialWrite();
        EXPECT_EQ(block[0], c.length);
        EXPECT_EQ(Bytes(block.begin() + 508, block.end()), (Bytes{0xF6, 0x28, 0x55, 0xAA}));
        // Filling the field first makes a missing terminator visible: without one, the string read
        // back would run on into the 0x5A bytes.
        std::memset(info.serialNumber, 0x5A, sizeof info.serialNumber);
        ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8, &info), OK);
        EXPECT_EQ(std::string(info.serialNumber), serial) << c.length;
    }
    // The refused lengths 32 and 300 came after the 31, so the disk must still hold the 31
    // characters.
    EXPECT_EQ(disk->serial(), std::string(31, 'N'));
    EXPECT_EQ(COSAPI_FPModule_WriteSN(ctx, &settings, nullptr, 3), ARGUMENTBAD);

    Bytes bad(512, 0);
    // The stored count is one above the longest serial that can be written, so the reader has to
    // check the count the disk sends and not rely on the writer's limit.
    bad[0] = 32;
    disk->setSerialBlock(bad);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8, &info), BUFFER_TOO_SMALL);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x10, &info), NOT_SUPPORTED);
}

TEST_F(SafeDisk, IsoArea) {
    Connect();
    Bytes data(513);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
    ASSERT_EQ(Api().writeISO(ctx->handle, &settings, 1024, data.data(), data.size()), OK);
    // Byte offset 1024 becomes block 2 in byte 3, and 513 bytes round up to 2 blocks in byte 7.
    EXPECT_EQ(disk->rawCommands().back(), (Bytes{0x3B, 0x05, 0x00, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    Bytes written = data;
    // The part of the last block beyond the caller's 513 bytes is written as zeros.
    written.resize(1024, 0);
    EXPECT_EQ(disk->iso(1024, 1024), written);

    // The offset's remainder below a block is dropped on reading.
    Bytes out(513, 0xEE);
    size_t length = out.size();
    ASSERT_EQ(Api().readISO(ctx->handle, &settings, 1000, out.data(), &length), OK);
    // 1000 / 512 gives block 1, so the data starts at byte 512 and not at 1000. 513 bytes again
    // need 2 blocks, yet the caller gets back just the 513 asked for.
    EXPECT_EQ(disk->rawCommands().back(), (Bytes{0x3C, 0x02, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(length, 513u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 512), disk->iso(512, 512));

    const size_t before = disk->rawCommands().size();
    // One byte more than 200 blocks of 512.
    size_t big = 102401;
    size_t zero = 0;
    EXPECT_EQ(Api().readISO(ctx->handle, &settings, 0, out.data(), &big), ARGUMENTBAD);
    EXPECT_EQ(Api().readISO(ctx->handle, &settings, 0, out.data(), &zero), ARGUMENTBAD);
    EXPECT_EQ(Api().readISO(ctx->handle, &settings, 0, out.data(), nullptr), ARGUMENTBAD);
    // Writing refuses an offset inside a block, where reading rounds it down; rounding here would
    // overwrite bytes ahead of the requested place.
    EXPECT_EQ(Api().writeISO(ctx->handle, &settings, 1000, data.data(), data.size()), ARGUMENTBAD);
    EXPECT_EQ(Api().writeISO(ctx->handle, &settings, 0, data.data(), 0), ARGUMENTBAD);
    EXPECT_EQ(Api().writeISO(ctx->handle, &settings, 0, nullptr, 1), ARGUMENTBAD);
    // 2^41 / 512 is 2^32, the first block number that no longer fits in 32 bits.
    EXPECT_EQ(Api().writeISO(ctx->handle, &settings, size_t{1} << 41, data.data(), 1), ARGUMENTBAD);
    // All seven refusals happen on the host, before a command goes out.
    EXPECT_EQ(disk->rawCommands().size(), before);
}

TEST_F(SafeDisk, ChallengeAndInnerAuthentication) {
    Connect();
    uint8_t challenge[480];
    size_t length = 16;
    ASSERT_EQ(COSAPI_FPModule_GetChallenge(ctx, &settings, challenge, &length), OK);
    EXPECT_EQ(length, 16u);
    // The array holds 480 bytes, so a request for 481 must be turned down without filling it.
    length = 481;
    EXPECT_EQ(COSAPI_FPModule_GetChallenge(ctx, &settings, challenge, &length), RECEIVE_DATA_INVALID);
    length = 480;
    EXPECT_EQ(COSAPI_FPModule_GetChallenge(ctx, &settings, challenge, &length), OK);

    const Bytes data(511, 0x11);
    // OK means that the data was delivered, not that the disk accepted it: the last check finds a
    // failed authentication under key 0. 511 bytes are taken and 512 refused.
    EXPECT_EQ(Api().innerExternalAuth(ctx->handle, &settings, 0, data.data(), data.size()), OK);
    EXPECT_EQ(Api().innerExternalAuth(ctx->handle, &settings, 0, data.data(), 512), ARGUMENTBAD);
    EXPECT_EQ(disk->authentications().back(), (std::pair<uint8_t, bool>{0, false}));
}

TEST_F(SafeDisk, ClearSwitchesToTheLoader) {
    Connect();
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, &settings), OK);
    EXPECT_EQ(disk->rawCommands().back(), (Bytes{0x3B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(disk->inLoader());
}

// APDUs go without the channel key: a disk that speaks them in plain,
// over the SCSI pass-through transport.
TEST(SafeDiskApdu, PassThrough) {
    std::unique_ptr<disksim::WholeDisk> disk(
        new disksim::WholeDisk(std::nullopt, {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}));
    ::DiskRig rig(disk.get());
    BaseAPIEx_SafeDisk exchange;
    DevAPI_SafeDisk api(&exchange);
    // The echo makes the expected answer these same five bytes, so outLength must come back as 5
    // from a capacity of 64.
    const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
    Bytes out(64);
    size_t outLength = out.size();
    ASSERT_EQ(api.sendCommandEx(rig.handle, nullptr, kCmdSetAPDU, apdu.data(), apdu.size(), out.data(), &outLength), OK);
    // The simulated disk echoes the command body.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength), apdu);
    EXPECT_EQ(disk->requests().back().cmd, 0x00);

    // A null output buffer asks for the answer's length, which is returned through the length
    // argument with OK.
    size_t query = 0;
    ASSERT_EQ(api.sendCommandEx(rig.handle, nullptr, kCmdSetAPDU, apdu.data(), apdu.size(), nullptr, &query), OK);
    EXPECT_EQ(query, apdu.size());
    size_t small = 2;
    EXPECT_EQ(api.sendCommandEx(rig.handle, nullptr, kCmdSetAPDU, apdu.data(), apdu.size(), out.data(), &small),
              BUFFER_TOO_SMALL);
    // With a buffer that is too small, the length keeps the caller's value and does not report the
    // 5 bytes needed; the null query above is the way to learn the size.
    EXPECT_EQ(small, 2u);
    // Counted after the BUFFER_TOO_SMALL call, so the final comparison covers just the two
    // refusals below.
    const size_t before = disk->requests().size();
    EXPECT_EQ(api.sendCommandEx(rig.handle, nullptr, kCmdSetRaw, apdu.data(), apdu.size(), out.data(), &outLength),
              NOT_SUPPORTED);
    EXPECT_EQ(api.sendCommandEx(rig.handle, nullptr, kCmdSetAPDU, nullptr, 0, out.data(), &outLength), BASEAPI_INVALID);
    EXPECT_EQ(disk->requests().size(), before);
}

}  // namespace
