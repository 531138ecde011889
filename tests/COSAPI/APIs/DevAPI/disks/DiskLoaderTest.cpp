// A fingerprint disk in its loader through the library interface: the
// simulated loader answers the vendor commands behind an emulated USB
// bulk-only interface, and the real transport, libusb and the simple disk
// exchange carry every command. Connecting proves the loader by its
// handshake; the serial record comes from flash; images go to flash in
// 32 KiB pieces; the disk is switched back to its user firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "APIs/DevAPI/disks/DevAPI_FPDiskLoader.h"
#include "COSAPI/APIs/BaseAPIEx/disks/DiskRig.h"
#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "sim/disk/DiskLoader.h"
#include "sim/scsi/ScriptedTarget.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Command = disksim::DiskLoader::Command;

constexpr _COSAPI_COSTYPE kLoaderCOSType = 23;
constexpr uint16_t kVendor = 0x706b;
constexpr uint16_t kProduct = 0x807a;

// The term i >> 9 adds one for every 512 bytes. Without it the bytes would repeat every 256, and a
// 32 KiB piece written at the wrong place would look right. With it, bytes 32768 apart differ by
// 64.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

class DiskLoader : public ::testing::Test {
protected:
    uint32_t TryConnect() { return rig.TryConnect(); }
    // Empties the loader's command log after the handshake, so a test sees just the commands of
    // its own calls. An ASSERT in here ends this helper and not the calling test.
    void Connect() {
        ASSERT_EQ(rig.TryConnect(), OK);
        ASSERT_NE(rig.ctx, nullptr);
        loader.clearCommands();
    }
    DevAPI_FPDiskLoader& Api() { return rig.Dev<DevAPI_FPDiskLoader>(); }
    std::vector<uint8_t> Cmds() {
        std::vector<uint8_t> cmds;
        for (const Command& c : loader.commands()) cmds.push_back(c.cmd);
        return cmds;
    }

    // The rig is built with a reference to the loader, so the loader must be declared first.
    // Members are destroyed in reverse order, which keeps it alive until the rig is gone.
    disksim::DiskLoader loader;
    disktest::DiskRig rig{loader, kVendor, kProduct, kLoaderCOSType};
    // These three are references into the rig and must be declared after it. ctx refers to the
    // rig's pointer itself, so it shows the context as soon as connecting has set it.
    scsisim::BulkOnlyFunction& function = rig.function;
    _cosDeviceContext& settings = rig.settings;
    _COSAPIContext*& ctx = rig.ctx;
};

TEST_F(DiskLoader, ConnectingRunsTheHandshake) {
    Connect();
    // Read from the USB function, because Connect has already emptied the loader's own log.
    const auto cbws = function.Commands();
    ASSERT_EQ(cbws.size(), 1u);
    EXPECT_EQ(Bytes(cbws[0].cdb.begin(), cbws[0].cdb.end()),
              (Bytes{0xFC, 0xC0, 0x04, 0x00, 'M', 'E', 'V', 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The answer is the four-letter model. Bit 7 of the flags marks a transfer from the device to
    // the host.
    EXPECT_EQ(cbws[0].dataLength, 4u);
    EXPECT_EQ(cbws[0].flags & 0x80, 0x80);
}

TEST_F(DiskLoader, AnotherModelIsNotTheLoader) {
    // Just the last letter differs, so a check of the first three letters alone would let this
    // model through.
    loader.setModel("V375");
    EXPECT_EQ(TryConnect(), DEV_AUTH_FAIL);
    EXPECT_EQ(ctx, nullptr);
}

// Shorter answers, over the SCSI pass-through transport, which
// hands over exactly what the disk sent.
TEST(DiskLoaderHandshake, OnlyTheFourLettersAreTheLoader) {
    struct Case {
        Bytes answer;
        uint32_t rc;
    };
    // A correct but cut-off answer and an empty one get the same refusal as a wrong model,
    // although the transfer itself succeeds in each case.
    const Case cases[] = {
        {{'V', '3', '7', '4'}, OK},
        {{'V', '3', '7'}, DEV_AUTH_FAIL},
        {{}, DEV_AUTH_FAIL},
    };
    for (const Case& c : cases) {
        // A new target for each case keeps its queue at exactly one answer.
        scsisim::ScriptedTarget target;
        ::DiskRig rig(&target);
        target.Queue(scsisim::ScsiResult::Good(c.answer));
        BaseAPIEx_SimpleDisk exchange;
        DevAPI_FPDiskLoader api(&exchange);
        EXPECT_EQ(api.handshake(rig.handle, nullptr), c.rc) << c.answer.size();
    }
    // A serial record shorter than its count is not read past its end.
    scsisim::ScriptedTarget target;
    ::DiskRig rig(&target);
    // The first byte announces five letters and two follow, so the count has to be checked against
    // the bytes received before the text is copied.
    target.Queue(scsisim::ScsiResult::Good({5, 'A', 'B'}));
    BaseAPIEx_SimpleDisk exchange;
    DevAPI_FPDiskLoader api(&exchange);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(api.getDeviceInfo(rig.handle, nullptr, 0x8, &info), RECEIVE_DATA_INVALID);
}

TEST_F(DiskLoader, SerialNumberFromFlash) {
    loader.setSerial("ABCDE");
    Connect();
    _COSAPI_DevInfo info{};
    // Filling the field first makes the zero check below meaningful: the call itself must clear
    // everything after the fifth letter, not rely on an empty structure.
    std::memset(info.serialNumber, 0x5A, sizeof info.serialNumber);
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber), "ABCDE");
    for (size_t i = 5; i < sizeof info.serialNumber; ++i) EXPECT_EQ(info.serialNumber[i], 0) << i;
    const auto cmds = loader.commands();
    ASSERT_EQ(cmds.size(), 1u);
    // After the two command bytes come the length and the address, both low byte first: 20 00 is
    // 32 bytes and 00 90 07 00 is address 0x79000.
    EXPECT_EQ(Bytes(cmds[0].cdb.begin(), cmds[0].cdb.begin() + 8), (Bytes{0xFC, 0xC4, 0x20, 0x00, 0x00, 0x90, 0x07, 0x00}));

    // With its count byte, a serial of 31 letters fills the 32-byte record exactly, and the field
    // still ends in a zero at index 31.
    loader.setSerial(std::string(31, 'S'));
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber, 31), std::string(31, 'S'));
    EXPECT_EQ(info.serialNumber[31], 0);

    // Changes the count byte alone. A count of 32 is one more than the longest serial and is
    // refused rather than shortened.
    loader.poke(disksim::DiskLoader::kSerialAddress, {32});
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8, &info), BUFFER_TOO_SMALL);
    loader.clearCommands();
    // 0x10 is a group this loader does not offer, and a mask of 0 asks for nothing. Both are
    // settled without a command, though one fails and the other succeeds.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x10, &info), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0, &info), OK);
    EXPECT_TRUE(loader.commands().empty());
}

TEST_F(DiskLoader, ImageGoesInPiecesOf32KiB) {
    Connect();
    struct Case {
        size_t length;
        size_t address;
        std::vector<Bytes> dataParts;  // command-block bytes 2..7 of each write
    };
    // 70000 bytes split into 32768 + 32768 + 4464. The last length is 0x1170, sent as 70 11, and
    // the addresses step through 0x10000, 0x18000 and 0x20000. 65536 gives two full pieces with no
    // empty third, and length 0 succeeds without a write. The single byte at 0x7FFFF shows an odd
    // address passing through unrounded.
    const Case cases[] = {
        {70000, 0x10000,
         {{0x00, 0x80, 0x00, 0x00, 0x01, 0x00}, {0x00, 0x80, 0x00, 0x80, 0x01, 0x00},
          {0x70, 0x11, 0x00, 0x00, 0x02, 0x00}}},
        {65536, 0x40000, {{0x00, 0x80, 0x00, 0x00, 0x04, 0x00}, {0x00, 0x80, 0x00, 0x80, 0x04, 0x00}}},
        {0, 0x40000, {}},
        {1, 0x7FFFF, {{0x01, 0x00, 0xFF, 0xFF, 0x07, 0x00}}},
    };
    for (const Case& c : cases) {
        loader.clearCommands();
        const Bytes image = Pattern(c.length, static_cast<uint8_t>(c.length));
        ASSERT_EQ(Api().downloadCOSFile(ctx->handle, &settings, image.data(), image.size(), c.address), OK)
            << c.length;
        const auto cmds = loader.commands();
        // Must be an ASSERT, since the loop below uses the same index for both lists.
        ASSERT_EQ(cmds.size(), c.dataParts.size()) << c.length;
        for (size_t i = 0; i < cmds.size(); ++i) {
            EXPECT_EQ(cmds[i].cmd, 0xC5);
            EXPECT_EQ(Bytes(cmds[i].cdb.begin() + 2, cmds[i].cdb.begin() + 8), c.dataParts[i]) << c.length << " " << i;
        }
        // Reading the range back as a whole shows that the pieces join without a gap or an
        // overlap.
        EXPECT_EQ(loader.flash(static_cast<uint32_t>(c.address), c.length), image) << c.length;
    }
}

TEST_F(DiskLoader, UpdateErasesThenWritesBothImagesAndSwitches) {
    Connect();
    loader.poke(0x30000, Bytes(16, 0x00));
    // 40000 bytes is more than one 32 KiB piece and takes two writes, while the 1000 bytes of the
    // second image take one.
    const Bytes first = Pattern(40000, 3);
    const Bytes second = Pattern(1000, 9);
    ASSERT_EQ(Api().updateDiskImages(ctx->handle, &settings, {first.data(), first.size(), 0x0},
                                     {second.data(), second.size(), 0x30000}, COS_TARGET_DISK),
              OK);
    const auto cmds = loader.commands();
    // 34 erases, two writes for the first image, one for the second and the switch make 38
    // commands.
    ASSERT_EQ(cmds.size(), 34u + 2 + 1 + 1);
    // The erase at 0x7F000 comes before the others. The 33 that follow start at address 0 and go
    // up in steps of 0x1000, so the last one, i = 33, is at 0x20000.
    EXPECT_EQ(cmds[0].cmd, 0xC3);
    EXPECT_EQ(cmds[0].address, 0x7F000u);
    for (size_t i = 1; i <= 33; ++i) {
        EXPECT_EQ(cmds[i].cmd, 0xC3);
        EXPECT_EQ(cmds[i].address, (i - 1) * 0x1000u) << i;
        // Byte 8 stays 0 when an erase names an address. Clearing the whole user firmware sends
        // the same command with 0x02 there.
        EXPECT_EQ(cmds[i].cdb[8], 0x00);
    }
    EXPECT_EQ(cmds[34].cmd, 0xC5);
    EXPECT_EQ(cmds[36].cmd, 0xC5);
    EXPECT_EQ(cmds[36].address, 0x30000u);
    // The switch is the last command, so the disk does not leave the loader before both images are
    // written.
    EXPECT_EQ(Bytes(cmds[37].cdb.begin(), cmds[37].cdb.begin() + 6), (Bytes{0xFC, 0xC1, 0, 0, 0, 0}));
    EXPECT_EQ(loader.flash(0, first.size()), first);
    EXPECT_EQ(loader.flash(0x30000, second.size()), second);
    EXPECT_TRUE(loader.switchedToUser());
}

TEST_F(DiskLoader, DownloadWritesThreeImagesWithoutErasing) {
    Connect();
    const Bytes a = Pattern(10, 1), b = Pattern(20, 2), c = Pattern(30, 3);
    ASSERT_EQ(Api().downloadDiskImages(ctx->handle, &settings, {a.data(), a.size(), 0x1000},
                                       {b.data(), b.size(), 0x2000}, {c.data(), c.size(), 0x3000}),
              OK);
    // One write for each image in the order given, then the switch. No 0xC3 appears, so unlike an
    // update this call leaves erasing to the caller.
    EXPECT_EQ(Cmds(), (std::vector<uint8_t>{0xC5, 0xC5, 0xC5, 0xC1}));
    EXPECT_EQ(loader.flash(0x3000, c.size()), c);
}

TEST_F(DiskLoader, RefusalsSendNothing) {
    Connect();
    const Bytes image = Pattern(100, 1);
    const DiskLoaderImage good{image.data(), image.size(), 0x1000};
    const DiskLoaderImage null{nullptr, 100, 0x1000};
    // 0xFFFFFFF0 + 100 is 0x100000054, which passes the end of the 32-bit address range and would
    // wrap round to 0x54.
    const DiskLoaderImage wraps{image.data(), image.size(), 0xFFFFFFF0u};
    // The library's single-image calls name no address for a second image.
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(ctx, &settings, image.data(), image.size(), nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(ctx, &settings, image.data(), image.size(), nullptr, nullptr), ARGUMENTBAD);
    // Both images are good here, so the target alone causes the refusal: the loader updates the
    // disk and not the fingerprint module.
    EXPECT_EQ(Api().updateDiskImages(ctx->handle, &settings, good, good, COS_TARGET_FPMODULE), ARGUMENTBAD);
    // The bad image stands in a different place from call to call. With a good one ahead of it,
    // the empty log at the end shows that all images are checked before the first erase or write.
    EXPECT_EQ(Api().updateDiskImages(ctx->handle, &settings, good, null, COS_TARGET_DISK), ARGUMENTBAD);
    EXPECT_EQ(Api().downloadDiskImages(ctx->handle, &settings, good, good, null), ARGUMENTBAD);
    EXPECT_EQ(Api().downloadDiskImages(ctx->handle, &settings, good, wraps, good), ARGUMENTBAD);
    EXPECT_EQ(Api().updateDiskImages(ctx->handle, &settings, wraps, good, COS_TARGET_DISK), ARGUMENTBAD);
    // The smallest address that needs more than 32 bits. Cut down to 32 bits it would become 0 and
    // erase the start of the flash.
    EXPECT_EQ(Api().eraseFlashData(ctx->handle, &settings, size_t{0x100000000ULL}), ARGUMENTBAD);
    EXPECT_TRUE(loader.commands().empty());
}

TEST_F(DiskLoader, ClearErasesTheUserFirmware) {
    Connect();
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, &settings), OK);
    const auto cmds = loader.commands();
    // One command clears everything: the address bytes are 0 and byte 8 is 0x02. No switch follows
    // it, so the disk stays in its loader.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(Bytes(cmds[0].cdb.begin(), cmds[0].cdb.begin() + 10),
              (Bytes{0xFC, 0xC3, 0, 0, 0, 0, 0, 0, 0x02, 0x00}));
    EXPECT_TRUE(loader.userFirmwareErased());
}

TEST(DiskLoaderObject, WithoutExchange) {
    DevAPI_FPDiskLoader api(nullptr);
    uint32_t mask = 0;
    // The mask is a fixed answer that needs no exchange. 0x8 is the serial number, the same group
    // that getDeviceInfo accepts.
    EXPECT_EQ(api.getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0x8u);
    EXPECT_EQ(api.getSupportedDevInfo(nullptr), ARGUMENTBAD);
    _COSAPI_DevInfo info{};
    // The missing exchange is reported before the null handle is used, which is why these calls
    // can pass nullptr for both handle and settings.
    EXPECT_EQ(api.getDeviceInfo(nullptr, nullptr, 0x8, &info), BASEAPI_INVALID);
    EXPECT_EQ(api.handshake(nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(api.switchToUserCOS(nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(api.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
}

}  // namespace
