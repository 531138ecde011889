// The HID fingerprint keys through the library interface: the Kolbrin keys
// (COS type 7) and the module keys (COS type 16) on the real HID transport,
// against the simulated key that reads the report trains and APDUs with its
// own decoders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "APIs/FPAPI/FPAPI_Key.h"
#include "COSAPI.h"
#include "COSInstance.h"
#include "COSAPI/hid/HidRig.h"
#include "sim/hid/HidReportDevice.h"
#include "sim/hidkey/FingerKey.h"
#include "sim/usb/FreshBus.h"

namespace {

using hidtest::Bytes;
using hidkeysim::FingerKey;
using hidkeysim::KeyConfig;
using hidkeysim::KeyKind;

// Reads two hex digits at every third character, so exactly one separator must stand between
// bytes: "FE 76 80" is read at offsets 0, 3 and 6. The text is appended as raw characters without
// a terminator. No length is computed, so the caller writes it into the head: "u2f enroll fp" has
// 13 characters, hence the 0D that ends its head.
Bytes Apdu(const std::string& hexHead, const std::string& text = "") {
    Bytes out;
    for (size_t i = 0; i + 1 < hexHead.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(hexHead.substr(i, 2), nullptr, 16)));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Holds one simulated key at a time and the library context connected to it. A test picks the key
// with PlugKolbrin or PlugModuleKey, drives it through the COSAPI calls, and then checks what the
// key recorded.
class HidKey : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the simulated device still exists
        // while the library disconnects.
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }

    // The key is created before the device because the device's handler dereferences it for each
    // APDU. When a test plugs a second key, the old device still exists until the new one is
    // assigned, so the test must first disconnect, clear ctx and unplug.
    void Plug(KeyConfig config, uint16_t product, _COSAPI_COSTYPE cosType) {
        key = std::make_unique<FingerKey>(std::move(config));
        // The address is taken with a post-increment: the first key of a test gets 2, the next 3,
        // so a device that is about to be replaced never shares its address with the new one.
        device = std::make_unique<hidsim::HidReportDevice>(
            testbed, usbsim::DeviceDescription::HidInterrupt(0x7e4b, product, bus, nextAddress++, 64), hidsim::TrainFormat{},
            [this](const Bytes& apdu) { return std::optional<Bytes>(key->handle(apdu)); });
        _COSAPI_ENUM_ELEMENT element{};
        // Looks the device up by its own path and COS type, and fills the element that the connect
        // call needs.
        ASSERT_TRUE(hidtest::Listed(device->pathName(), cosType, &element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
    }
    void PlugKolbrin(KeyConfig config = {}) {
        // The kind is overwritten here, so a test's config only has to set what differs from the
        // defaults. Kind, product number and COS type belong together and are changed together.
        config.kind = KeyKind::Kolbrin;
        Plug(std::move(config), 0x0b01, 7);
    }
    void PlugModuleKey(KeyConfig config = {}) {
        config.kind = KeyKind::ModuleKey;
        Plug(std::move(config), 0x0c01, 16);
    }
    // Needs at least one APDU to have been received, since back() on an empty vector is undefined.
    Bytes LastApdu() const { return key->received().back(); }

    // Declared before the key and the device, so it is destroyed after them; the device in turn
    // goes before the key its handler uses.
    usbsim::Testbed testbed;
    std::unique_ptr<FingerKey> key;
    std::unique_ptr<hidsim::HidReportDevice> device;
    _cosDeviceContext settings{};
    // Null means there is nothing to disconnect. A test that disconnects by itself must set it
    // back to null, or TearDown would disconnect the same context again.
    _COSAPIContext* ctx = nullptr;
    // The case's own bus: nothing an earlier case left owed on its keys' paths.
    const uint8_t bus = usbsim::FreshBus();
    uint8_t nextAddress = 2;
};

TEST_F(HidKey, KolbrinEnrolmentFindsTheNewTemplateByItsList) {
    PlugKolbrin();
    // Occupies index 0, so the enrolled template must come out as index 1 and cannot be mistaken
    // for the existing one.
    key->addTemplate(0);
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), OK);
    const auto sent = key->received();
    ASSERT_GE(sent.size(), 2u);
    // Counted from the end because other commands may come before; only the order of these last
    // two is fixed.
    EXPECT_EQ(sent[sent.size() - 2], Apdu("FE 76 80 00 00 00 00"));
    EXPECT_EQ(sent.back(), Apdu("FE 71 00 00 00 00 0D", "u2f enroll fp"));

    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    // Three polls see three different states: still waiting, a good finger, then done. The record
    // is checked only after the last.
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &out), DEV_WAITING);
    EXPECT_EQ(LastApdu(), Apdu("FE 75 00 00 00 00 01"));
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &out), DEV_FP_GOOD_FINGER);
    ASSERT_EQ(COSAPI_GetEnrollFPState(ctx, &settings, &out), OK);
    EXPECT_EQ(out.type, kFPRecordIndex);
    EXPECT_EQ(out.index, 1u);
    EXPECT_EQ(key->templates().size(), 2u);
}

TEST_F(HidKey, AnEnrolmentThatAddsNothingIsNoSuccess) {
    KeyConfig config;
    // The key goes through the enrolment but stores no template, so there is no new index to
    // report.
    config.storeOnFinish = false;
    PlugKolbrin(config);
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    // 77 is a marker that no template here has; finding it unchanged below shows that the failed
    // enrolment left the caller's record alone.
    COSAPI_InitFPRecord_Index(&out, 77);
    uint32_t rc = OK;
    // The limit of five polls keeps a key that never finishes from hanging the test; rc would then
    // still be a progress code and fail the check below.
    for (int i = 0; i < 5; ++i) {
        rc = COSAPI_GetEnrollFPState(ctx, &settings, &out);
        if (rc != DEV_WAITING && rc != DEV_FP_GOOD_FINGER) break;
    }
    EXPECT_EQ(rc, ARGUMENTBAD);
    EXPECT_EQ(out.index, 77u);  // the stale record is not handed out as new
}

TEST_F(HidKey, KolbrinVerificationListAndDeletion) {
    PlugKolbrin();
    for (uint8_t i : {0, 1, 4}) key->addTemplate(i);
    _COSAPI_VerifyFPMessage verify{};
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);
    EXPECT_EQ(LastApdu(), Apdu("FE 72 00 00 00 00 0D", "u2f verify fp"));
    _COSAPI_VerifyFPResult result{};
    size_t count = 5;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, &result, &count), DEV_WAITING);
    ASSERT_EQ(COSAPI_GetVerifyFPState(ctx, &settings, &result, &count), OK);
    // Success comes with no match records: the count passed in as 5 is set to 0.
    EXPECT_EQ(count, 0u);

    std::vector<_COSAPI_FPRecord> records(8);
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    // The count goes in as the room in the array, 8, and comes back as the number of records
    // filled, 3.
    count = records.size();
    ASSERT_EQ(COSAPI_GetFPList(ctx, &settings, records.data(), &count), OK);
    ASSERT_EQ(count, 3u);
    // The third record carries index 4, the template's own index and not its position in the list.
    EXPECT_EQ(records[2].index, 4u);

    _COSAPI_FPRecord two[2];
    COSAPI_InitFPRecord(&two[0]);
    COSAPI_InitFPRecord(&two[1]);
    COSAPI_InitFPRecord_Index(&two[0], 1);
    COSAPI_InitFPRecord_Index(&two[1], 4);
    const size_t before = key->received().size();
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, two, 2), OK);
    const auto sent = key->received();
    ASSERT_EQ(sent.size(), before + 2);
    // The third byte is the index plus one, so index 1 travels as 02 and index 4 as 05, with one
    // command for each record. The value 00 is thereby left free to mean all templates.
    EXPECT_EQ(sent[before], Apdu("FE 73 02 00 00 00 0D", "u2f delete fp"));
    EXPECT_EQ(sent[before + 1], Apdu("FE 73 05 00 00 00 0D", "u2f delete fp"));
    // Index 255 would travel as P1 0, the deletion of everything.
    COSAPI_InitFPRecord_Index(&two[0], 255);
    EXPECT_EQ(COSAPI_DeleteFP(ctx, &settings, two, 1), ARGUMENTBAD);
    // The count of received commands has not moved, so the refusal came before anything was sent.
    EXPECT_EQ(key->received().size(), before + 2);
    // A null list with count 0 is the request to delete everything, and goes out with 00 in the
    // third byte.
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, nullptr, 0), OK);
    EXPECT_EQ(LastApdu(), Apdu("FE 73 00 00 00 00 0D", "u2f delete fp"));
    EXPECT_TRUE(key->templates().empty());
}

// The Kolbrin key lists index records. A caller's record that held bytes
// gives them up (the leak check sees any that are lost).
TEST_F(HidKey, KolbrinListRecordsThatHeldBytesBecomeIndexRecords) {
    PlugKolbrin();
    for (uint8_t i : {2, 6}) key->addTemplate(i);
    const uint8_t old[4] = {1, 2, 3, 4};
    _COSAPI_FPRecord records[3];
    for (auto& r : records) {
        COSAPI_InitFPRecord(&r);
        ASSERT_EQ(COSAPI_InitFPRecord_Data(&r, old, sizeof old), OK);
    }
    size_t count = 3;
    ASSERT_EQ(COSAPI_GetFPList(ctx, &settings, records, &count), OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].type, kFPRecordIndex);
    EXPECT_EQ(records[0].index, 2u);
    EXPECT_EQ(records[1].type, kFPRecordIndex);
    EXPECT_EQ(records[1].index, 6u);
    // Covers all three records and not just the two that were listed, since the third was given
    // bytes as well.
    for (auto& r : records) COSAPI_FreeFPRecord(&r);
}

TEST_F(HidKey, KolbrinImageIsReadInBlocksAndEndsWithTheAbort) {
    struct Case {
        std::vector<size_t> blocks;
        uint32_t rc;
        size_t length;
    };
    // 3400 + 3400 + 100 gives the 6900 bytes of the good case. In the other, a block of 3401 is
    // one byte longer than a block the first case accepts, and the read fails. The 8000-byte
    // buffer would hold either total, so the failure is not for lack of room.
    for (const Case& c : {Case{{3400, 3400, 100}, OK, 6900}, Case{{3400, 3401}, IN_DATA_INVALID, 0}}) {
        KeyConfig config;
        for (size_t n : c.blocks) config.imageBlocks.emplace_back(n, static_cast<uint8_t>(n));
        PlugKolbrin(config);
        std::vector<uint8_t> image(8000);
        size_t length = image.size();
        EXPECT_EQ(COSAPI_GetSensorImage(ctx, &settings, 3, image.data(), &length), c.rc);
        if (c.rc == OK) {
            EXPECT_EQ(length, c.length);
        }
        // Expected after the failed read too: the abort is sent whichever way the read ends.
        EXPECT_EQ(LastApdu(), Apdu("FE 10 00 00"));
        EXPECT_EQ(COSAPI_GetSensorImage(ctx, &settings, 1, image.data(), &length), NOT_SUPPORTED);
        EXPECT_EQ(LastApdu(), Apdu("FE 10 00 00"));
        // Done by hand because the loop plugs another key: Plug overwrites ctx, and the old device
        // must be off the bus before its key is replaced.
        COSAPI_DisConnect(ctx, &settings);
        ctx = nullptr;
        device->unplug();
    }
}

TEST_F(HidKey, AKeyThatKeepsWaitingEndsTheImagePollAtItsDeadline) {
    KeyConfig config;
    config.imageStates = {0xE0};
    PlugKolbrin(config);
    auto* fp = dynamic_cast<FPAPI_Key*>(ctx->instance->fpAPI());
    ASSERT_NE(fp, nullptr);
    // Set on the fingerprint object itself, as the limit is not part of the context's settings;
    // 200 ms keeps the test short.
    fp->setImageWaitLimitMs(200);
    size_t length = 0;
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, &settings, 3, nullptr, &length), DEV_TIMEOUT);
    EXPECT_EQ(LastApdu(), Apdu("FE 10 00 00"));
}

// The user may take longer to place the finger than one exchange may take:
// the capture waits by its own limit, not the context's time-out.
TEST_F(HidKey, ACaptureMayOutlastThePerExchangeTimeOut) {
    KeyConfig config;
    config.imageStates = {0xE7, 0xE1};
    // 600 ms is four times the 150 ms exchange time-out set below, so a capture bounded by that
    // time-out would fail.
    config.fingerAfterMs = 600;
    config.imageBlocks = {Bytes(100, 0x42)};
    PlugKolbrin(config);
    // Set after Plug, so the short time-out does not apply to the connect.
    settings.timeoutValid = 1;
    settings.timeout = 150;
    std::vector<uint8_t> image(200);
    size_t length = image.size();
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, &settings, 3, image.data(), &length), OK);
    EXPECT_EQ(length, 100u);
    // The last byte of the block, which shows that the image was copied to its end.
    EXPECT_EQ(image[99], 0x42);
    EXPECT_EQ(LastApdu(), Apdu("FE 10 00 00"));
}

TEST_F(HidKey, KolbrinDeviceManagement) {
    PlugKolbrin();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoSerialNumber, &info), OK);
    EXPECT_EQ(LastApdu(), Apdu("80 30 00 00 00 00 19"));
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 8), KeyConfig{}.serial);
    // The eight serial characters are followed by a zero, so the field can be read as a string.
    EXPECT_EQ(info.serialNumber[8], 0);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoStateWord, &info), NOT_SUPPORTED);
    const uint8_t serial[4] = {1, 2, 3, 4};
    ASSERT_EQ(COSAPI_FPModule_WriteSN(ctx, &settings, serial, sizeof serial), OK);
    EXPECT_EQ(key->writtenSerial(), Bytes(serial, serial + 4));
    uint8_t challenge[16];
    // Goes in as the room, 16, and comes back as the 8 bytes delivered.
    size_t length = sizeof challenge;
    ASSERT_EQ(COSAPI_FPModule_GetChallenge(ctx, &settings, challenge, &length), OK);
    EXPECT_EQ(length, 8u);
    key->failNext(0x6A82);
    // Checks only that the key's error status does not pass as success; the exact return code is
    // left open.
    EXPECT_NE(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoSerialNumber, &info), OK);
}

TEST_F(HidKey, ModuleKeyTemplatesAreIdentifiersAndTravelAsBlobs) {
    PlugModuleKey();
    key->addTemplate(0);
    // Copied before the enrolment, to be compared with the match result further down.
    const Bytes firstId = key->templates()[0].id;
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), OK);
    EXPECT_EQ(LastApdu(), Apdu("FE 71 00 00 00 00 00"));
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    uint32_t rc = DEV_WAITING;
    while (rc == DEV_WAITING || rc == DEV_FP_GOOD_FINGER) rc = COSAPI_GetEnrollFPState(ctx, &settings, &out);
    ASSERT_EQ(rc, OK);
    ASSERT_EQ(out.type, kFPRecordData);
    ASSERT_EQ(out.length, 32u);
    EXPECT_EQ(Bytes(out.data, out.data + 32), key->templates()[1].id);

    // The match list names the template by its identifier.
    key->matchIndex(0);
    _COSAPI_VerifyFPMessage verify{};
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);
    _COSAPI_VerifyFPResult result{};
    size_t count = 1;
    rc = DEV_WAITING;
    while (rc == DEV_WAITING) rc = COSAPI_GetVerifyFPState(ctx, &settings, &result, &count);
    ASSERT_EQ(rc, OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Bytes(result.record.data, result.record.data + 32), firstId);
    // The result record holds the identifier's bytes, so it has to be freed by the caller.
    COSAPI_FreeFPRecord(&result.record);

    // Export of the newest template's blob, and its import.
    size_t length = 0;
    // With a null buffer the call only reports the length; the second call fills a buffer of that
    // size.
    ASSERT_EQ(COSAPI_GetEnrollFPData(ctx, &settings, nullptr, &length), OK);
    EXPECT_EQ(LastApdu(), Apdu("FE 7F 00 00 00 00 00"));
    std::vector<uint8_t> blob(length);
    ASSERT_EQ(COSAPI_GetEnrollFPData(ctx, &settings, blob.data(), &length), OK);
    EXPECT_EQ(blob, key->templates()[1].blob);
    ASSERT_EQ(COSAPI_ImportFPModule(ctx, &settings, blob.data(), blob.size()), OK);
    ASSERT_EQ(key->importedBlobs().size(), 1u);
    EXPECT_EQ(key->importedBlobs()[0], blob);
    const Bytes import = LastApdu();
    // The last three bytes are an extended length: 00, then 01 2C, which is 300 bytes of blob.
    // Only the head is compared here, as the content was checked through importedBlobs.
    EXPECT_EQ(Bytes(import.begin(), import.begin() + 7), Apdu("FE 7C 00 00 00 01 2C"));
    EXPECT_EQ(COSAPI_EnrollImage(ctx, &settings), OK);

    // Deletion of index 2 and of everything.
    key->addTemplate(2);
    _COSAPI_FPRecord one;
    COSAPI_InitFPRecord(&one);
    COSAPI_InitFPRecord_Index(&one, 2);
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, &one, 1), OK);
    // Here the index travels in the data, unshifted: 00 00 01 gives a length of one byte, and 02
    // is the index itself.
    EXPECT_EQ(LastApdu(), Apdu("FE 73 01 03 00 00 01 02"));
    // Copying the struct is harmless for index records, which hold no bytes to be freed twice. The
    // module key takes one record per call, so two are refused.
    _COSAPI_FPRecord two[2] = {one, one};
    EXPECT_EQ(COSAPI_DeleteFP(ctx, &settings, two, 2), ARGUMENTBAD);
    ASSERT_EQ(COSAPI_DeleteFP(ctx, &settings, nullptr, 0), OK);
    EXPECT_EQ(LastApdu(), Apdu("FE 73 00 00 00 00 00"));
    EXPECT_TRUE(key->templates().empty());
    COSAPI_FreeFPRecord(&out);
}

TEST_F(HidKey, ModuleKeyImageChecksRoomBeforeEveryBlock) {
    KeyConfig config;
    config.imageBlocks = {Bytes(800, 1), Bytes(400, 2)};
    PlugModuleKey(config);
    // Filled with 0xEE, which neither block contains, so that an untouched byte can be told from a
    // written one.
    std::vector<uint8_t> image(1000, 0xEE);
    size_t length = image.size();
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, &settings, 1, image.data(), &length), BUFFER_TOO_SMALL);
    // The first block of 800 fits into 1000 and the second of 400 does not, yet the length
    // reported is the full 800 + 400, so the caller knows what to allocate.
    EXPECT_EQ(length, 1200u);
    EXPECT_EQ(image[800], 0xEE);  // nothing of the block that did not fit was written
    length = 0;
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, &settings, 1, nullptr, &length), OK);
    EXPECT_EQ(length, 1200u);
    std::vector<uint8_t> whole(1200);
    // The length still holds the 1200 from the query above, which is exactly the size of this
    // buffer.
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, &settings, 1, whole.data(), &length), OK);
    EXPECT_EQ(whole[799], 1);
    // Bytes 799 and 800 lie on either side of the seam between the blocks, so they show that the
    // second follows the first without gap or overlap.
    EXPECT_EQ(whole[800], 2);
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, &settings, 3, whole.data(), &length), NOT_SUPPORTED);
}

TEST_F(HidKey, ModuleKeyDeviceInformation) {
    PlugModuleKey();
    _COSAPI_DevInfo info{};
    // The three flags are combined in one call, and each selected field is checked below. The
    // Kolbrin key refuses the state word.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, kDevInfoStateWord | kDevInfoSerialNumber | kDevInfoFirmwareVersion,
                                   &info),
              OK);
    EXPECT_EQ(info.stateWord, 0x04030201u);
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 8), KeyConfig{}.serial);
    EXPECT_STREQ(info.firmwareVersion, KeyConfig{}.version.c_str());
}

}  // namespace
