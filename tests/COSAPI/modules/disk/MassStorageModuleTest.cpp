// The fingerprint module behind a USB mass-storage interface through the
// library interface: the simulated module answers the vendor SCSI commands
// (module frame out with EF 01, answer read with EF 02) behind an emulated
// bulk-only interface, and the real USB bulk-only transport, libusb and the
// module's disk exchange carry every command. The caller lists the module
// under both of its COS types, connects, sets up, reads its information,
// installs a session key, enrols, verifies and reads sensor images.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/TestAPI/TestAPI_FenuxModule.h"
#include "COSAPI.h"
#include "COSAPI/modules/CapturePolls.h"
#include "COSFeature_FPModule.h"
#include "COSInstance.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdSet_SModule.h"
#include "sim/module/FenuxDiskAdapter.h"
#include "sim/module/ModuleEngine.h"
#include "sim/scsi/BulkOnlyFunction.h"
#include "sim/scsi/ScsiTestbed.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using modulesim::FingerEvent;
using Bytes = std::vector<uint8_t>;

// Runs the module's command exchange over two transports and compares what the caller gets with
// what the simulated module saw. The first fixture goes through the COSAPI calls and a bulk-only
// USB device, the second hands commands straight to the exchange on a SCSI disk node. In both, the
// engine holds the module's state and records each command it receives, while the adapter records
// the length of each answer read. A test therefore prepares the engine, makes its calls and then
// inspects both records. Finger events are queued before the capture that consumes them, and the
// command record is cleared wherever earlier traffic would spoil a count.
constexpr _COSAPI_COSTYPE kModuleCOSType = 33;
// The same device is listed under both types. Connecting as 33 runs the module's set-up, while 46
// sends nothing on connect and leaves the caller to build raw frames.
constexpr _COSAPI_COSTYPE kPureCOSType = 46;
constexpr uint16_t kVendor = 0x7e4b;
constexpr uint16_t kProduct = 0x0f02;
constexpr int kMaxPolls = 64;

// Each byte is seed + 13 * i modulo 256, so with seed 1 the bytes run 1, 14, 27 and byte 20 wraps
// from 261 to 5. As 13 is odd, the sequence repeats only after 256 bytes, which makes lost or
// shifted data show up in a comparison.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// The two image sizes select the two ways of reading: 500 bytes fit into one answer, while 4400
// bytes exceed a single 3500-byte read and have to arrive in blocks.
modulesim::ModuleConfig Config() {
    modulesim::ModuleConfig config = modulesim::ModuleConfig::kvz7081();
    config.sensorImages[0] = Pattern(500, 1);
    config.chunkedImage = Pattern(4400, 2);
    return config;
}

// The record starts out uninitialised, so the general initialiser has to run before the slot is
// set.
_COSAPI_FPRecord Index(uint64_t slot) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, slot);
    return record;
}

class MassStorageModule : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test talks to devices outside
    // the mock environment.
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    void TearDown() override {
        // ctx stays null when a test never connected. The disconnect runs here, while the
        // simulated device and engine still exist, because fixture members are destroyed only
        // after TearDown.
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }

    // The module as listed under a COS type, with the name of its interface.
    bool Listed(_COSAPI_COSTYPE cosType, _COSAPI_ENUM_ELEMENT* found) {
        size_t count = 0;
        // The first call passes no array and only obtains the count; the second fills an array of
        // that size. A failed call and an empty list both count as not listed.
        if (COSAPI_EnumDevice(nullptr, nullptr, &count) != OK || count == 0) return false;
        std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
        if (COSAPI_EnumDevice(nullptr, elements.data(), &count) != OK) return false;
        for (size_t i = 0; i < count; ++i) {
            // Both conditions are needed: the path alone matches the entries of either COS type,
            // and the type alone could match another device. On a mismatch the caller's element is
            // left untouched.
            if (elements[i].cosType == cosType && device.PathName(0) == elements[i].devName) {
                *found = elements[i];
                return true;
            }
        }
        return false;
    }
    // Returns void because the ASSERT macros can only be used in a function without a return
    // value.
    void Connect(_COSAPI_COSTYPE cosType) {
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(Listed(cosType, &element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
        ASSERT_NE(ctx, nullptr);
    }
    // Finishes an enrolment already started with COSAPI_EnrollFP. kMaxPolls is handed on as the
    // limit, so the event queue of a test has to be used up within 64 polls.
    uint32_t FinishEnroll(_COSAPI_FPRecord* out, std::vector<uint32_t>* states) {
        return capture::FinishEnroll(ctx, &settings, out, states, kMaxPolls);
    }
    uint32_t FinishVerify(_COSAPI_VerifyFPResult* result, size_t* count) {
        return capture::FinishVerify(ctx, &settings, result, count, kMaxPolls);
    }
    // Lists the command codes in order of arrival since the engine's record was last cleared, so
    // one comparison checks the commands, their number and their order.
    std::vector<uint8_t> Codes() {
        std::vector<uint8_t> codes;
        for (const auto& c : engine.received()) codes.push_back(c.code);
        return codes;
    }

    // The declaration order matters: the adapter refers to the engine, the device comes from the
    // testbed, and the function needs both device and adapter. Destruction runs the other way
    // round.
    usbsim::Testbed testbed;
    modulesim::ModuleEngine engine{Config()};
    modulesim::FenuxDiskAdapter adapter{engine};
    usbsim::Device& device = testbed.AddDevice(scsisim::BulkOnlyDescription(kVendor, kProduct, 1, 2));
    scsisim::BulkOnlyFunction function{device, adapter};
    // The structure is zeroed first, so every field besides the two timeout fields stays zero.
    _cosDeviceContext settings = [] {
        _cosDeviceContext s{};
        s.timeoutValid = 1;
        s.timeout = 2000;
        return s;
    }();
    _COSAPIContext* ctx = nullptr;
};

TEST_F(MassStorageModule, SetUpAndDeviceInformation) {
    _COSAPI_ENUM_ELEMENT pure{};
    // Checks the listing only; this element is not used to connect.
    ASSERT_TRUE(Listed(kPureCOSType, &pure));
    Connect(kModuleCOSType);
    // Set-up read the module's identity and ran its set-up; every answer
    // was fetched with the default read of 1000 bytes.
    EXPECT_EQ(Codes(), (std::vector<uint8_t>{0xA1, 0xB1}));
    for (size_t length : adapter.readLengths()) EXPECT_EQ(length, 1000u);
    // Each command is one wrapper for the frame and one for the answer.
    const auto cbws = function.Commands();
    // Two commands, A1 and B1, with two wrappers each make 4. Any additional wrapper during
    // connect would break this count, and the indexing below relies on it.
    ASSERT_EQ(cbws.size(), 4u);
    EXPECT_EQ(cbws[0].cdb[0], 0xEF);
    EXPECT_EQ(cbws[0].cdb[1], 0x01);
    EXPECT_EQ(cbws[1].cdb[1], 0x02);
    EXPECT_EQ(cbws[1].dataLength, 1000u);

    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x161818, &info), OK);
    const modulesim::ModuleConfig config = engine.config();
    // Compares exactly 32 bytes by pointer range, so the check does not depend on a terminating
    // zero in the field.
    EXPECT_EQ(std::string(info.serialNumber, info.serialNumber + 32), config.serialNumber);
    EXPECT_EQ(info.maxRecordCount, config.maxRecordCount);
    EXPECT_EQ(info.startEnrollIndex, config.startEnrollIndex);
    EXPECT_EQ(info.enrollPressCount, config.enrollPressCount);
    // The configuration has a single press count, and the library is expected to report it in both
    // fields.
    EXPECT_EQ(info.enrollAcceptCount, config.enrollPressCount);
    // No firmware version and no module data on this module.
    engine.clearReceived();
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x8000, &info), NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x200000, &info), NOT_SUPPORTED);
    // The refusal has to come from the library itself: the record was cleared just before, and
    // neither request may reach the module.
    EXPECT_TRUE(engine.received().empty());

    // A session key is always sent and then encrypts every command.
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, key, sizeof key), OK);
    // Looks at the key on the module's side, which shows that it arrived intact and was not merely
    // stored by the library.
    ASSERT_TRUE(engine.sessionKey().has_value());
    EXPECT_EQ(*engine.sessionKey(), Bytes(key, key + sizeof key));
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0x10, &info), OK);
    EXPECT_TRUE(engine.received().back().encrypted);
}

TEST_F(MassStorageModule, ManagementOperations) {
    // A module of a family without feature rules still takes a session key.
    engine.updateConfig([](modulesim::ModuleConfig& c) { c.cosWord[0] = 0x0E; });
    // The changed cosWord must be in place before this call, because set-up reads the module's
    // identity and the feature check below depends on the result.
    Connect(kModuleCOSType);
    ASSERT_FALSE(ctx->instance->baseAPI()->m_feature->feature1);
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, key, sizeof key), OK);
    EXPECT_EQ(engine.received().back().code, 0xB5);
    ASSERT_TRUE(engine.sessionKey().has_value());
    // One byte short of the 16-byte key is refused as a bad argument.
    EXPECT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, key, 15), ARGUMENTBAD);

    // Signing: the length, a short buffer, the signature.
    uint8_t challenge[32];
    ASSERT_EQ(RAND_bytes(challenge, sizeof challenge), 1);
    size_t length = 0;
    ASSERT_EQ(COSAPI_SignWithSM2(ctx, &settings, challenge, sizeof challenge, nullptr, &length), OK);
    EXPECT_EQ(length, 64u);
    uint8_t signature[64];
    length = 63;
    // The stated capacity of 63 is one below the 64 bytes needed, so the call fails and leaves
    // length at 63 instead of replacing it with the required size.
    EXPECT_EQ(COSAPI_SignWithSM2(ctx, &settings, challenge, sizeof challenge, signature, &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 63u);
    EXPECT_EQ(engine.received().back().code, 0xB4);
    EXPECT_TRUE(engine.received().back().encrypted);

    ASSERT_EQ(COSAPI_FormatDevice(ctx, &settings, 0, nullptr, 0), OK);
    EXPECT_EQ(engine.received().back().code, 0xB2);

    // Back to plain, then the switch to the loader: written, not answered.
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, nullptr, 0), OK);
    // The record is not cleared here, so its size is kept to show that the rejected target below
    // sends no command.
    const size_t before = engine.received().size();
    EXPECT_EQ(ctx->instance->devAPI()->toLoader(ctx->handle, &settings, 0, 0, COS_TARGET_DISK), ARGUMENTBAD);
    EXPECT_EQ(engine.received().size(), before);
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, &settings, 0, 0), OK);
    EXPECT_EQ(engine.received().back().code, 0xFD);
    EXPECT_FALSE(engine.received().back().encrypted);
    EXPECT_EQ(engine.mode(), modulesim::ModuleMode::Loader);
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx, &settings), NOT_SUPPORTED);
}

TEST_F(MassStorageModule, EnrolmentAndVerification) {
    Connect(kModuleCOSType);
    uint8_t key[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, &settings, key, sizeof key), OK);
    engine.clearReceived();

    engine.pushFingerEvents({FingerEvent::of(FingerEvent::Kind::NoFinger)});
    // Finger 7 is to be pressed four times, matching message.pressCount below. The no-finger event
    // queued ahead of it is what makes the first reported state DEV_FP_NO_FINGER.
    engine.pushFingerEvents(modulesim::pressesWithLift(7, 4));
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    COSAPI_InitFPRecord_Index(&message.record, 3);
    message.pressCount = 4;
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &settings, &message), OK);
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    std::vector<uint32_t> states;
    ASSERT_EQ(FinishEnroll(&out, &states), OK);
    // Guards the access to states[0], which would be invalid on an empty vector.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0], DEV_FP_NO_FINGER);
    EXPECT_EQ(out.index, 3u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);
    EXPECT_EQ(engine.templates().count(3), 1u);

    engine.pushFingerEvents({FingerEvent::press(7)});
    std::vector<_COSAPI_FPRecord> records = {Index(3)};
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = kVerifyFPMessageList;
    // The message only points at the vector's storage, so records has to stay alive and unresized
    // until the second verification, which reuses the same message.
    verify.records = records.data();
    verify.recordCount = records.size();
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);
    _COSAPI_VerifyFPResult result{};
    size_t count = 0;
    ASSERT_EQ(FinishVerify(&result, &count), OK);
    EXPECT_EQ(result.record.index, 3u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);

    // Finger 99 was never enrolled, so verifying against slot 3 has to end in an error although
    // the template of finger 7 is there.
    engine.pushFingerEvents({FingerEvent::press(99)});
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &settings, &verify), OK);
    EXPECT_EQ(FinishVerify(&result, &count), DEV_FP_COMMON_ERROR);
    ASSERT_EQ(COSAPI_AbortFP(ctx, &settings), OK);
    // Covers enrolment, both verifications and the aborts. Set-up and key installation are left
    // out because the record was cleared after them. The cast prints the code as a number, not as
    // a character.
    for (const auto& c : engine.received()) EXPECT_TRUE(c.encrypted) << int(c.code);
}

TEST_F(MassStorageModule, SensorImagesInOneAnswerAndInBlocks) {
    Connect(kModuleCOSType);
    size_t length = 0;
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, &settings, 0, nullptr, &length), OK);
    EXPECT_EQ(length, 500u);
    Bytes image(length);
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, &settings, 0, image.data(), &length), OK);
    EXPECT_EQ(image, engine.config().sensorImages[0]);

    engine.clearReceived();
    // Four events give four state queries: two waiting, one without a finger, and the press that
    // completes the capture.
    engine.pushFingerEvents({FingerEvent::of(FingerEvent::Kind::Waiting), FingerEvent::of(FingerEvent::Kind::Waiting),
                             FingerEvent::of(FingerEvent::Kind::NoFinger), FingerEvent::press(1)});
    Bytes chunked(5000);
    // Goes in as the capacity of 5000 and comes back as the image size of 4400; the buffer is cut
    // to that size before the comparison.
    length = chunked.size();
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, &settings, 3, chunked.data(), &length), OK);
    ASSERT_EQ(length, 4400u);
    chunked.resize(length);
    EXPECT_EQ(chunked, engine.config().chunkedImage);
    // The capture, four state queries, two blocks and the abort; each block
    // read asked for 3500 bytes.
    EXPECT_EQ(Codes(), (std::vector<uint8_t>{0x46, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0xF2}));
    const auto lengths = adapter.readLengths();
    // The six reads are those of the 0x47 commands, four state queries plus two blocks. Only this
    // length is counted, since the adapter's record also holds the reads of set-up and of the
    // first image.
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 3500u), 6);
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, &settings, 4, nullptr, &length), NOT_SUPPORTED);
}

TEST_F(MassStorageModule, TransportOnlyCoreServesRawCommands) {
    Connect(kPureCOSType);
    EXPECT_TRUE(engine.received().empty()) << "no set-up";
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &settings, 0, &info), NOT_SUPPORTED);
    // A module frame without its CRC: sync bytes, flag, length, command A1.
    const Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    size_t length = 0;
    ASSERT_EQ(COSAPI_SendCommand(ctx, &settings, frame.data(), frame.size(), nullptr, &length), OK);
    // The whole fixed-length read but its last two bytes.
    EXPECT_EQ(length, 998u);
    Bytes reply(length);
    ASSERT_EQ(COSAPI_SendCommand(ctx, &settings, frame.data(), frame.size(), reply.data(), &length), OK);
    // The length 0x27 is 39: one status byte, the 00 that ends this comparison, and 38 bytes of
    // data. The thread test below expects the same 38 bytes for A1.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 9), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x27, 0x00}));
    EXPECT_EQ(engine.received().back().code, 0xA1);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &settings, kCmdSetModule, frame.data(), frame.size(), nullptr, &length),
              NOT_SUPPORTED);
}

TEST_F(MassStorageModule, SelfTestsOfTheModule) {
    Connect(kModuleCOSType);
    TestAPI* test = ctx->instance->testAPI();
    ASSERT_NE(test, nullptr);
    engine.clearReceived();
    // The return value is not checked; only the command that reached the module counts, here and
    // in the second testSM2 call.
    test->testSM4(ctx->handle, &settings, 0);
    EXPECT_EQ(engine.received().back().code, 0xFE);
    EXPECT_EQ(engine.received().back().data, Bytes{0x02});
    uint64_t length = 0;
    // With neither output pointer the call is refused; a length pointer alone is enough for the
    // command to go out.
    EXPECT_EQ(test->testSM2(ctx->handle, &settings, nullptr, nullptr), ARGUMENTBAD);
    test->testSM2(ctx->handle, &settings, nullptr, &length);
    EXPECT_EQ(engine.received().back().data, Bytes{0x00});

    // The validity check goes out even without feature flags.
    BaseAPIEx_FenuxModule bare;
    ASSERT_EQ(bare.m_feature, nullptr);
    // bareTest works on bare but sends through the handle of the open connection, so the missing
    // feature flags are the only thing that differs from the connected module's own setting.
    TestAPI_FenuxModule bareTest(&bare);
    engine.clearReceived();
    bareTest.checkDeviceValid(ctx->handle, &settings);
    ASSERT_EQ(engine.received().size(), 1u);
    EXPECT_EQ(engine.received()[0].code, 0x08);
    TestAPI_FenuxModule none(nullptr);
    // Without a base API object there is nothing to send through, and the call reports that
    // instead of using the null pointer.
    EXPECT_EQ(none.checkDeviceValid(ctx->handle, &settings), BASEAPI_INVALID);
}

// The same simulated module behind a SCSI disk node.
class MassStorageModuleOnScsi : public ::testing::Test {
protected:
    // Opens the node through DeviceIo directly, without enumeration or a COSAPI context. The path
    // has to name the block device added above it, and minor 16 is the whole disk sdb in Linux
    // numbering, where each sd disk takes 16 minors.
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        scsisim::ScsiDeviceDescription desc;
        desc.blockName = "sdb";
        desc.blockMinor = 16;
        testbed.AddDevice(desc, &adapter);
        DeviceIoEnumRecord record{};
        record.devType = 16;
        std::strcpy(record.path, "/dev/sdb");
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
    }
    void TearDown() override {
        if (handle != nullptr) DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    scsisim::ScsiTestbed testbed;
    modulesim::ModuleEngine engine{Config()};
    modulesim::FenuxDiskAdapter adapter{engine};
    DeviceIoHandle* handle = nullptr;
    BaseAPIEx_FenuxModule exchange;
};

// The module's exchange carries a command through SG_IO as well.
TEST_F(MassStorageModuleOnScsi, OneCommandThroughPassThrough) {
    CmdSet_SModule request;
    ASSERT_EQ(request.compose(0x0D, nullptr, 0), OK);
    CmdSet_SModule reply;
    // The reply object is prepared for incoming data before the exchange writes the answer into
    // it.
    ASSERT_EQ(reply.resetInData(), OK);
    const uint32_t rc = exchange.sendCommand(handle, nullptr, nullptr, nullptr, nullptr, &request, &reply);
    EXPECT_EQ(rc, OK);
    const auto requests = testbed.Requests();
    // One command makes two requests, the frame going out and the answer being read.
    ASSERT_EQ(requests.size(), 2u);
    // The literal plain command 0x0D: 10, EF 01 and 14 zeros, the frame.
    Bytes cdb = {0xEF, 0x01};
    cdb.resize(16, 0x00);
    EXPECT_EQ(requests[0].cdb, cdb);
    // Eleven bytes: eight of header ending in length 1, the command 0D, and the two CRC bytes DB
    // E5. The length counts the command but not the CRC.
    EXPECT_EQ(requests[0].dataOut, (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x0D, 0xDB, 0xE5}));
    EXPECT_EQ(requests[1].dxferLen, 1000u);
    EXPECT_EQ(engine.received().back().code, 0x0D);
}

// Two threads sharing the module: each command's read follows its own write.
TEST_F(MassStorageModuleOnScsi, ThreadsSharingTheModuleNeverInterleaveCommands) {
    // Both threads use the same handle and exchange, but each has its own request, reply and
    // counter, so only the exchange is contended. An answer that went to the wrong thread shows by
    // its length, provided the configured version is not itself 38 characters long.
    constexpr int kCommands = 20;
    auto worker = [&](uint8_t code, size_t expectedLength, int* good) {
        for (int i = 0; i < kCommands; ++i) {
            CmdSet_SModule request;
            CmdSet_SModule reply;
            // Leaving early keeps the counter below kCommands, so the comparison after the join
            // reports the failure.
            if (request.compose(code, nullptr, 0) != OK || reply.resetInData() != OK) return;
            if (exchange.sendCommand(handle, nullptr, nullptr, nullptr, nullptr, &request, &reply) == OK &&
                reply.m_status == 0 && reply.m_inDataLen == expectedLength) {
                ++*good;
            }
        }
    };
    const modulesim::ModuleConfig config = engine.config();
    int version = 0;
    int information = 0;
    std::thread a(worker, 0xA9, config.firmwareVersion.size(), &version);
    std::thread b(worker, 0xA1, 38u, &information);
    // The counters are plain integers and the worker refers to locals of this test, so both joins
    // must come before the counters are read and the scope ends.
    a.join();
    b.join();
    EXPECT_EQ(version, kCommands);
    EXPECT_EQ(information, kCommands);
}

}  // namespace
