// The fingerprint disks through the library interface: the simulated whole
// disk on an emulated SCSI disk node (SG_IO), listed by the catalogue's
// SCSI rows. Connecting opens the disk channel; device information, host
// authentication, the ISO area, format, shuffle and the loader switch
// follow, under the channel key (COS types 22, 29, 30) or in plain (177).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "APIs/DevAPI/disks/DevAPI_FPDiskBase.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "COSAPI/APIs/DevAPI/disks/DiskLibraryRig.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "sim/disk/WholeDisk.h"
#include "sim/scsi/ScsiTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::array<Bytes, 2> AuthKeys() { return {disksim::LoadKey("disk-auth-0.key"), disksim::LoadKey("disk-auth-1.key")}; }

class FPDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        scsisim::ScsiDeviceDescription desc;
        desc.blockName = "sdc";
        // With 16 minor numbers to each sd disk, the third one, sdc, starts at 32.
        desc.blockMinor = 32;
        testbed.AddDevice(desc, disk.get());
    }
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }
    void Connect(_COSAPI_COSTYPE cosType) {
        ASSERT_EQ(disktest::ConnectListed("/dev/sdc", cosType, &settings, &ctx), OK);
        ASSERT_NE(ctx, nullptr);
    }
    // Unchecked cast, valid after Connect for the COS types used in these tests.
    DevAPI_FPDiskBase& Api() { return *static_cast<DevAPI_FPDiskBase*>(ctx->instance->devAPI()); }

    // Declared ahead of the test bed, which holds a plain pointer to it, so that the disk is
    // destroyed last.
    std::unique_ptr<disksim::WholeDisk> disk{
        new disksim::WholeDisk(disksim::LoadKey("disk-channel-safedisk.key"), AuthKeys())};
    scsisim::ScsiTestbed testbed;
    _cosDeviceContext settings = disktest::TimeoutsPastAHold();
    _COSAPIContext* ctx = nullptr;
};

TEST_F(FPDisk, ConnectOpensTheChannelAndDisconnectClosesIt) {
    Connect(22);
    EXPECT_TRUE(disk->channelOpen());
    // Opening the channel is the very first command; these disks are not asked for a random number
    // beforehand as the Dulk line is.
    EXPECT_EQ(disk->rawCommands().at(0),
              (Bytes{0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00}));
    ASSERT_EQ(COSAPI_DisConnect(ctx, &settings), OK);
    // Keeps TearDown from disconnecting a second time.
    ctx = nullptr;
    EXPECT_FALSE(disk->channelOpen());
}

TEST_F(FPDisk, DeviceInformationGroups) {
    // The label has 25 letters, one more than is kept: the result must hold the first 24 and a
    // zero at index 24.
    disk->setState(0x01020304, "LABEL-0123456789-ABCDEFGH");
    Connect(22);
    _COSAPI_DevInfo info{};
    // Five groups in one mask: 0x8 serial number, 0x10 state word, 0x8000 firmware version,
    // 0x10000 disk information and 0x80000 label.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x98018, &info), OK);
    EXPECT_EQ(std::string(info.serialNumber), "SIMDISK0001");
    EXPECT_EQ(info.stateWord, 0x01020304u);
    EXPECT_EQ(std::string(info.deviceLabel, 24), "LABEL-0123456789-ABCDEFG");
    EXPECT_EQ(info.deviceLabel[24], 0);
    EXPECT_EQ(std::string(info.firmwareVersion), "KVZ FPDISK-v1.23");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.diskInfo)), "SIMDISK0001");
    // One read of the state block serves both groups.
    size_t stateReads = 0;
    // Counts the raw commands that start with 3C 05, the read of the state block. The state word
    // and the label both come from it.
    for (const Bytes& cdb : disk->rawCommands()) stateReads += cdb[0] == 0x3C && cdb[1] == 0x05;
    EXPECT_EQ(stateReads, 1u);

    // Raw and channel commands are added up, so a command sent either way by the next two calls
    // would show.
    const size_t before = disk->rawCommands().size() + disk->requests().size();
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x2000, &info), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0, &info), OK);
    EXPECT_EQ(disk->rawCommands().size() + disk->requests().size(), before);

    // Version texts of 127 characters fit, 128 do not.
    Bytes text(127, 'v');
    text.push_back(0);
    // 127 letters and the ending zero make 128 bytes. The letter inserted below moves the text one
    // past that limit.
    disk->setVersion(text);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8000, &info), OK);
    text.insert(text.begin(), 'v');
    disk->setVersion(text);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8000, &info), RECEIVE_DATA_INVALID);
}

TEST_F(FPDisk, Type3HasNoLabel) {
    Connect(30);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x80000, &info), NOT_SUPPORTED);
    // The same mask as for type 22 without 0x80000, so the label is the one group of the five that
    // this type lacks.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x18018, &info), OK);
}

TEST_F(FPDisk, AuthenticationIsoFormatAndLoader) {
    Connect(29);
    ASSERT_EQ(Api().externalAuth(ctx->handle, &settings, 0), OK);
    EXPECT_EQ(disk->authentications().back(), (std::pair<uint8_t, bool>{0, true}));
    // 700 is 512 + 188, so the data does not end on a 512-byte boundary and the last part has to
    // be handled as a partial one.
    const Bytes data(700, 0x3C);
    ASSERT_EQ(Api().writeISO(ctx->handle, &settings, 512, data.data(), data.size()), OK);
    Bytes out(700);
    size_t length = out.size();
    ASSERT_EQ(Api().readISO(ctx->handle, &settings, 512, out.data(), &length), OK);
    EXPECT_EQ(out, data);
    ASSERT_EQ(COSAPI_FormatDevice(ctx, &settings, 0, nullptr, 0), OK);
    ASSERT_EQ(COSAPI_Shuffle(ctx, &settings), OK);
    // The disk counts the shuffle as a format too, which makes two.
    EXPECT_EQ(disk->formats(), 2u);
    // For this type, clearing the firmware puts the disk into its loader instead of erasing
    // anything itself.
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, &settings), OK);
    EXPECT_TRUE(disk->inLoader());
}

TEST_F(FPDisk, TestFirmwareRestartsOnClear) {
    // Type 26 connects without the channel that the other types open, so any command sent during
    // set-up would be a change in behaviour.
    Connect(26);
    // Set-up opened no channel.
    EXPECT_FALSE(disk->channelOpen());
    EXPECT_TRUE(disk->rawCommands().empty());
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8, &info), NOT_SUPPORTED);
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, &settings), OK);
    // The same FC C1 command that the loader uses for its switch, but with 0x01 in byte 4.
    EXPECT_EQ(disk->rawCommands().back(), (Bytes{0xFC, 0xC1, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FPDisk, QolnSerialWriteModuleLoaderAndImage) {
    Connect(17);
    EXPECT_TRUE(disk->channelOpen());
    struct Case {
        size_t length;
        uint32_t rc;
    };
    // 31 characters is the longest serial accepted, and an empty one is valid as well. The two
    // longer ones are refused, not shortened.
    for (const Case& c : {Case{0, OK}, Case{31, OK}, Case{32, ARGUMENTBAD}, Case{300, ARGUMENTBAD}}) {
        const std::string serial(c.length, 'Q');
        EXPECT_EQ(COSAPI_FPModule_WriteSN(ctx, &settings, reinterpret_cast<const uint8_t*>(serial.data()),
                                          serial.size()),
                  c.rc)
            << c.length;
        if (c.rc == OK) {
            EXPECT_EQ(disk->serial(), serial);
        }
    }
    EXPECT_EQ(COSAPI_Shuffle(ctx, &settings), NOT_SUPPORTED);

    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, &settings, 0, 0), OK);
    EXPECT_EQ(disk->requests().back().cmd, 0x7A);
    const auto guard = DevAPI_FPDiskQOLN::guardBlock();
    // The switch of the module carries the guard block as its whole body.
    EXPECT_EQ(disk->requests().back().body, Bytes(guard.begin(), guard.end()));
    // The library entry above reaches the module. Naming the disk as the target is refused by this
    // class.
    EXPECT_EQ(Api().toLoader(ctx->handle, &settings, 0, 0, COS_TARGET_DISK), ARGUMENTBAD);

    // Two records of 8 + 4 and 8 + 2 bytes.
    Bytes image = {1, 2, 3, 4, 5, 6, 0, 4, 0xA, 0xB, 0xC, 0xD, 1, 2, 3, 4, 5, 6, 0, 2, 0xE, 0xF};
    // In the image above, bytes 6 and 7 of a record header give the length of its body, high byte
    // first: 00 04 and 00 02.
    std::vector<unsigned long> progress;
    // It captures nothing, so it can be passed as a plain function pointer. The list to fill
    // travels through the data argument.
    auto record = [](void* data, unsigned long percent) {
        static_cast<std::vector<unsigned long>*>(data)->push_back(percent);
    };
    const size_t before = disk->requests().size();
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(ctx, &settings, image.data(), image.size(), record, &progress), OK);
    // One report before the first record and one after each: 12 of 22 bytes is 54 percent, rounded
    // down, and 22 of 22 is 100.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 54, 100}));
    const auto requests = disk->requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_TRUE(requests[before].streamFrame);
    // A record is sent with its 8-byte header, so the first request holds 12 bytes and the second
    // the remaining 10.
    EXPECT_EQ(requests[before].body, Bytes(image.begin(), image.begin() + 12));
    EXPECT_EQ(requests[before + 1].body, Bytes(image.begin() + 12, image.end()));

    // A record running past the image is refused before anything is sent.
    image.pop_back();
    // The second record still announces two bytes but now has one. The list is emptied so that
    // even a report of 0 percent would be noticed.
    progress.clear();
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(ctx, &settings, image.data(), image.size(), record, &progress), ARGUMENTBAD);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(Api().updateCOS(ctx->handle, &settings, image.data(), image.size(), nullptr, nullptr, COS_TARGET_DISK),
              ARGUMENTBAD);
    // Still the two requests of the good update, so neither refusal sent anything.
    EXPECT_EQ(disk->requests().size(), before + 2);
}

// A record goes out as one stream sector of at most 504 bytes. An image with
// a longer record after good ones is refused before its first record, not
// half sent.
TEST_F(FPDisk, QolnImageRecordsMustFitOneSector) {
    Connect(17);
    struct Case {
        size_t lastRecord;
        uint32_t rc;
        size_t sent;
    };
    // The limit includes the 8-byte header: 504 is a body of 496 bytes, 505 one of 497. The two
    // short records in front are valid, so 0 sent means that the whole image is checked before it
    // is streamed.
    for (const Case& c : {Case{504, OK, 3}, Case{505, DATA_LEN_ERROR, 0}}) {
        Bytes image = {1, 2, 3, 4, 5, 6, 0, 4, 0xA, 0xB, 0xC, 0xD, 1, 2, 3, 4, 5, 6, 0, 2, 0xE, 0xF};
        const size_t body = c.lastRecord - 8;
        // The body length goes in high byte first: 496 is 0x01F0, stored as 01 F0.
        Bytes last = {1, 2, 3, 4, 5, 6, static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)};
        last.resize(c.lastRecord, 0x5A);
        image.insert(image.end(), last.begin(), last.end());
        std::vector<unsigned long> progress;
        auto record = [](void* data, unsigned long percent) {
            static_cast<std::vector<unsigned long>*>(data)->push_back(percent);
        };
        const size_t before = disk->requests().size();
        EXPECT_EQ(COSAPI_FPModule_UpdateCOS(ctx, &settings, image.data(), image.size(), record, &progress), c.rc)
            << c.lastRecord;
        const auto requests = disk->requests();
        ASSERT_EQ(requests.size(), before + c.sent) << c.lastRecord;
        if (c.rc == OK) {
            EXPECT_EQ(requests.back().body, last);
        } else {
            // The refusal comes before the first progress report as well.
            EXPECT_TRUE(progress.empty());
        }
    }
}

TEST(FPDiskPlain, Dadev177TalksInPlain) {
    // No channel key is given, so this disk talks in plain, matching the false passed to the API
    // object below.
    std::unique_ptr<disksim::WholeDisk> disk(new disksim::WholeDisk(std::nullopt, AuthKeys()));
    scsisim::ScsiTestbed testbed;
    ASSERT_TRUE(testbed.InMockEnvironment());
    scsisim::ScsiDeviceDescription desc;
    desc.blockName = "sdc";
    desc.blockMinor = 32;
    testbed.AddDevice(desc, disk.get());
    // 177 is not listed by a catalogue row of these disks: built directly.
    BaseAPIEx_DulkZQ exchange;
    DevAPI_FPDiskBase api(&exchange, false);
    DeviceIoEnumRecord record{};
    record.devType = 27;
    std::snprintf(record.path, sizeof record.path, "/dev/sdc");
    DeviceIoHandle* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
    // Takes the place of the library's connect call: on a handle that is already open it does the
    // set-up, which includes opening the channel.
    ASSERT_EQ(api.connectThirdParty(handle, nullptr), OK);
    EXPECT_TRUE(disk->channelOpen());
    _COSAPI_DevInfo info{};
    ASSERT_EQ(api.getDeviceInfo(handle, nullptr, 0x8000, &info), OK);
    EXPECT_EQ(std::string(info.firmwareVersion), "KVZ FPDISK-v1.23");
    // The counterpart of the set-up; it has to close the channel on the disk.
    EXPECT_EQ(api.uninitdevice(handle, nullptr), OK);
    EXPECT_FALSE(disk->channelOpen());
}

}  // namespace
