// The image modules' fingerprint family through the real vendor-tag and
// serial exchanges, against a module on a fake transport that decodes the
// frames on the far side. Every behaviour runs over the table of members.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/FPAPI/FPAPI_SerialBIOSFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOH80FPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOSFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH160FPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH96FPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOSFPModule.h"
#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/Protocols/TestBytes.h"

namespace {

using fake::Bytes;

// Rig pairs 102 with a true second argument to the link and 103 with false, both chosen by
// Member::serial.
constexpr uint32_t kFakeVendorTag = 102;
constexpr uint32_t kFakeSerial = 103;

// A row states what the tests expect of a member; nothing here is asked of the module itself. When
// a module gains or loses an operation, its row has to change with it, or the wrong branch of a
// test runs.
struct Member {
    const char* name;
    bool serial;
    // Takes the base type so that rows of both exchange kinds share one signature. The caller owns
    // the returned object; Rig and the entry-check test put it straight into a unique_ptr.
    std::function<FPAPI_ImageModule*(BaseAPIEx*)> make;
    // Kept apart from frameImage because the two can differ: the SerialMOH80 row refuses
    // captureFrame yet delivers a frame as image type 4.
    bool captureFrame;
    bool frameImage;
    bool sensorParams;
    uint64_t calibrateMs;  // 0: the caller's context
};

// Fits modules whose constructor needs the exchange alone. WBFMOH and SerialMOH take a second
// argument, so their rows carry a lambda of their own.
template <class Api>
std::function<FPAPI_ImageModule*(BaseAPIEx*)> Usb() {
    // The downcast is unchecked, so the row's serial flag must be false for Rig to have built a
    // BaseAPIEx_WBFKey. A null base stays null through the cast, which the entry-check test
    // depends on.
    return [](BaseAPIEx* base) { return new Api(static_cast<BaseAPIEx_WBFKey*>(base)); };
}
template <class Api>
std::function<FPAPI_ImageModule*(BaseAPIEx*)> Serial() {
    // The same unchecked downcast for the other kind: the row must have serial set, or the pointer
    // would be read as the wrong class.
    return [](BaseAPIEx* base) { return new Api(static_cast<BaseAPIEx_SerialFPModule*>(base)); };
}

// The table is built on the first call and then stays in place, so the reference that Rig keeps to
// its row remains valid.
const std::vector<Member>& Members() {
    static const std::vector<Member> members = {
        {"WBFMOH160", false, Usb<FPAPI_WBFMOH160FPModule>(), true, true, true, 5000},
        {"WBFMOH96", false, Usb<FPAPI_WBFMOH96FPModule>(), true, true, true, 5000},
        {"WBFMOH", false,
         [](BaseAPIEx* base) { return new FPAPI_WBFMOHFPModule(static_cast<BaseAPIEx_WBFKey*>(base), 1); }, true, true,
         true, 5000},
        {"WBFMOS", false, Usb<FPAPI_WBFMOSFPModule>(), false, false, false, 5000},
        {"SerialMOH", true,
         [](BaseAPIEx* base) { return new FPAPI_SerialMOHFPModule(static_cast<BaseAPIEx_SerialFPModule*>(base), 0); },
         true, true, true, 5000},
        {"SerialMOH80", true, Serial<FPAPI_SerialMOH80FPModule>(), false, true, true, 5000},
        {"SerialMOS", true, Serial<FPAPI_SerialMOSFPModule>(), false, false, false, 5000},
        {"SerialBIOS", true, Serial<FPAPI_SerialBIOSFPModule>(), false, false, false, 0},
    };
    return members;
}

// One member on its own fake module.
struct Rig {
    // Members are initialised in the order they are declared, not in the order of this list. The
    // casts to BaseAPIEx* give both arms of the conditional one common type, which two unrelated
    // derived pointers would not have.
    explicit Rig(const Member& m)
        : member(m),
          link(m.serial ? kFakeSerial : kFakeVendorTag, !m.serial),
          exchange(m.serial ? static_cast<BaseAPIEx*>(new BaseAPIEx_SerialFPModule)
                            : static_cast<BaseAPIEx*>(new BaseAPIEx_WBFKey)),
          api(m.make(exchange.get())) {}

    // The same payload answers whatever command comes next, until another call replaces it. Its
    // first byte is the module's status and the rest is data. The lambda keeps its own copy, so
    // the argument may go out of scope.
    void Answer(Bytes payload) {
        link.setHandler([payload](uint8_t, const Bytes&) { return payload; });
    }
    // Joins the command code and its data into one hex string, so code 0x22 with the single data
    // byte 0x09 reads "22 09". The at() call throws when fewer commands arrived, instead of
    // reading past the end.
    std::string Sent(size_t i) const {
        const fake::Command& c = link.commands().at(i);
        Bytes all{c.code};
        all.insert(all.end(), c.data.begin(), c.data.end());
        return ToHex(all);
    }

    const Member& member;
    fake::ModuleLink link;
    // Must stay declared before api: the module's constructor receives this pointer, and the
    // reverse order of destruction then removes the module before its exchange.
    std::unique_ptr<BaseAPIEx> exchange;
    std::unique_ptr<FPAPI_ImageModule> api;
    // Starts all zero, so no caller's time-out is in force until a test sets timeoutValid.
    _cosDeviceContext settings{};
};

// Multiplying by 7 runs through all 256 byte values before repeating, so a shifted or misplaced
// copy does not compare equal. Index 37 gives 259, which is stored as 3.
Bytes Image(size_t n) {
    Bytes image(n);
    for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 7);
    return image;
}

Bytes WithStatus(uint8_t status, const Bytes& data) {
    Bytes payload{status};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// Each member meets every type value in the table, offered or not, so a refusal is checked as
// strictly as a success.
TEST(ImageModules, ImageTypesPickTheirCommandAndWaitSixtySeconds) {
    const Bytes image = Image(300);
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        rig.Answer(WithStatus(0x00, image));
        // Types 0 to 2 are expected of all members, type 4 only where the row has frameImage set,
        // and 3, 5 and 255 of none.
        const struct {
            uint8_t type;
            const char* sent;  // null: not offered
        } types[] = {{0, "43"},    {1, "44"},     {2, "45"}, {3, nullptr}, {4, m.frameImage ? "22 00" : nullptr},
                     {5, nullptr}, {255, nullptr}};
        for (const auto& t : types) {
            SCOPED_TRACE(int(t.type));
            // Forgets the commands of the previous type, so that Sent(0) and the count of one
            // speak about this type alone.
            rig.link.clear();
            Bytes out(image.size());
            size_t length = out.size();
            const uint32_t rc = rig.api->getSensorImage(rig.link.handle(), &rig.settings, t.type, out.data(), &length);
            if (t.sent == nullptr) {
                EXPECT_EQ(rc, NOT_SUPPORTED);
                EXPECT_TRUE(rig.link.commands().empty());
                // A refused type must leave the caller's length as it was, not set it to zero.
                EXPECT_EQ(length, image.size());
                continue;
            }
            ASSERT_EQ(rc, OK);
            ASSERT_EQ(rig.link.commands().size(), 1u);
            EXPECT_EQ(rig.Sent(0), t.sent);
            // Type 4 waits this long too, although captureFrame sends the same 0x22 command with a
            // wait of only 4000 ms.
            EXPECT_EQ(rig.link.commands()[0].timeoutMs, 60000u);
            EXPECT_EQ(length, image.size());
            EXPECT_EQ(out, image);
        }
    }
}

TEST(ImageModules, ImageBufferRule) {
    const Bytes image = Image(1000);
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        rig.Answer(WithStatus(0x00, image));
        size_t length = 0;
        // A null buffer asks for the size: the length of 0 passed in is not taken as a capacity,
        // and 1000 comes back.
        ASSERT_EQ(rig.api->getSensorImage(rig.link.handle(), nullptr, 1, nullptr, &length), OK);
        EXPECT_EQ(length, image.size());
        // One byte short of the image. The 0xAA filling shows whether anything was copied before
        // the refusal; a partial image would overwrite it.
        Bytes out(image.size() - 1, 0xAA);
        length = out.size();
        EXPECT_EQ(rig.api->getSensorImage(rig.link.handle(), nullptr, 1, out.data(), &length), BUFFER_TOO_SMALL);
        EXPECT_EQ(length, image.size() - 1);  // the needed length is not stored
        EXPECT_EQ(out, Bytes(image.size() - 1, 0xAA));
        // With room for 1005 bytes the length has to shrink to the 1000 really delivered, so
        // callers must use the returned length and not the size of their buffer.
        out.assign(image.size() + 5, 0);
        length = out.size();
        ASSERT_EQ(rig.api->getSensorImage(rig.link.handle(), nullptr, 1, out.data(), &length), OK);
        EXPECT_EQ(length, image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
        // An empty reply is an empty image.
        rig.Answer({0x00});
        length = 4;
        EXPECT_EQ(rig.api->getSensorImage(rig.link.handle(), nullptr, 0, out.data(), &length), OK);
        EXPECT_EQ(length, 0u);
    }
}

TEST(ImageModules, ModuleStatusEndsTheReadWithoutAnAbort) {
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        // Different status bytes can share a result, as 0xF0 and 0xE0 do. 0x77 stands for a status
        // without a meaning of its own and ends as UNKOWN.
        const struct {
            uint8_t status;
            uint32_t code;
        } cases[] = {{0xF0, DEV_WAITING},      {0xE0, DEV_WAITING},     {0xEA, DEV_TIMEOUT}, {0xF7, DEV_TIMEOUT},
                     {0xE6, DEV_FP_BAD_IMAGE}, {0xFC, COMMAND_INVALID}, {0x77, UNKOWN}};
        for (const auto& c : cases) {
            rig.link.clear();
            // Ten data bytes follow the failing status, so the test also shows that data behind a
            // failure is not taken as an image.
            rig.Answer(WithStatus(c.status, Image(10)));
            Bytes out(10);
            // 7 is neither the size of the data nor zero, so any store to the length on the
            // failure path would show.
            size_t length = 7;
            EXPECT_EQ(rig.api->getSensorImage(rig.link.handle(), nullptr, 0, out.data(), &length), c.code);
            EXPECT_EQ(length, 7u);
            EXPECT_EQ(rig.link.commands().size(), 1u);  // nothing retried, nothing aborted
        }
    }
}

TEST(ImageModules, CalibrationAndAbortTimeOuts) {
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        // Both fields are needed for a caller's time-out. With 123 ms set, a fixed time-out and
        // one taken from the caller can be told apart.
        rig.settings.timeoutValid = 1;
        rig.settings.timeout = 123;
        EXPECT_EQ(rig.api->calibrateFP(rig.link.handle(), &rig.settings), OK);
        EXPECT_EQ(rig.api->abortFP(rig.link.handle(), &rig.settings), OK);
        ASSERT_EQ(rig.link.commands().size(), 2u);
        EXPECT_EQ(rig.Sent(0), "40");
        // A row with 5000 overrides the caller's 123 ms for calibration; the SerialBIOS row has 0
        // and so expects 123.
        EXPECT_EQ(rig.link.commands()[0].timeoutMs, m.calibrateMs == 0 ? 123u : m.calibrateMs);
        EXPECT_EQ(rig.Sent(1), "F2");
        EXPECT_EQ(rig.link.commands()[1].timeoutMs, 123u);  // the caller's context
        // The caller's context is never changed.
        EXPECT_EQ(rig.settings.timeout, 123u);
        rig.Answer({0xF3});
        // The status of an abort is converted like that of other commands, so 0xF3 comes back as
        // DEV_OP_CANCEL and not as OK. The null context is accepted here.
        EXPECT_EQ(rig.api->abortFP(rig.link.handle(), nullptr), DEV_OP_CANCEL);
        rig.Answer({0xE2});
        EXPECT_EQ(rig.api->calibrateFP(rig.link.handle(), nullptr), DEV_FP_COMMON_ERROR);
    }
}

TEST(ImageModules, SensorParametersTravelAsTheirLowBytes) {
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        // 0x1FF does not fit in a byte: the command carries FF and drops the upper bit without an
        // error, unlike the sensor call with a null record further down, which is refused.
        _COSAPI_FPSensorParam param{0x1FF, 2, 3};
        if (!m.sensorParams) {
            // A member without sensor parameters must refuse both directions before it sends
            // anything, even though the record passed is valid.
            EXPECT_EQ(rig.api->setFPSensorParam(rig.link.handle(), nullptr, &param), NOT_SUPPORTED);
            EXPECT_EQ(rig.api->getFPSensorParam(rig.link.handle(), nullptr, &param), NOT_SUPPORTED);
            EXPECT_TRUE(rig.link.commands().empty());
            continue;
        }
        rig.settings.timeoutValid = 1;
        rig.settings.timeout = 77;
        ASSERT_EQ(rig.api->setFPSensorParam(rig.link.handle(), &rig.settings, &param), OK);
        // The three low bytes are followed by zero padding, so the command has a fixed length
        // although only three values are carried.
        EXPECT_EQ(rig.Sent(0), "47 FF 02 03 00 00 00 00 00 00 00 00 00 00 00 00 00");
        EXPECT_EQ(rig.link.commands()[0].timeoutMs, 77u);

        // A longer reply gives its first three bytes.
        rig.Answer(Hex("00 05 06 07 08"));
        // The start values have bits above the low byte, so a read that replaced only that byte
        // would leave 0xAA05 instead of 5.
        _COSAPI_FPSensorParam read{0xAAAA, 0xBBBB, 0xCCCC};
        ASSERT_EQ(rig.api->getFPSensorParam(rig.link.handle(), &rig.settings, &read), OK);
        EXPECT_EQ(rig.Sent(1), "46");
        EXPECT_EQ(rig.link.commands()[1].timeoutMs, 77u);
        EXPECT_EQ(read.param1, 5u);
        EXPECT_EQ(read.param2, 6u);
        EXPECT_EQ(read.param3, 7u);
        // Zero-extended.
        rig.Answer(Hex("00 FF 80 01"));
        ASSERT_EQ(rig.api->getFPSensorParam(rig.link.handle(), nullptr, &read), OK);
        EXPECT_EQ(read.param1, 0xFFu);
        EXPECT_EQ(read.param2, 0x80u);
        // A short reply leaves the record as it was.
        rig.Answer(Hex("00 09 09"));
        // The status is success, but two data bytes cannot fill three parameters. The values
        // checked next are those of the previous good read, so no part of the 09 bytes was stored.
        EXPECT_EQ(rig.api->getFPSensorParam(rig.link.handle(), nullptr, &read), RECEIVE_DATA_INVALID);
        EXPECT_EQ(read.param1, 0xFFu);
        EXPECT_EQ(read.param3, 1u);
        rig.Answer({0xFC});
        EXPECT_EQ(rig.api->setFPSensorParam(rig.link.handle(), nullptr, &param), COMMAND_INVALID);
        EXPECT_EQ(rig.api->setFPSensorParam(rig.link.handle(), nullptr, nullptr), ARGUMENTBAD);
        EXPECT_EQ(rig.api->getFPSensorParam(rig.link.handle(), nullptr, nullptr), ARGUMENTBAD);
    }
}

TEST(ImageModules, FramesOfTheMatchOnHostMembers) {
    const Bytes frame = Image(2000);
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        rig.Answer(WithStatus(0x00, frame));
        size_t length = 0;
        if (!m.captureFrame) {
            EXPECT_EQ(rig.api->captureFrame(rig.link.handle(), nullptr, 9, nullptr, &length), NOT_SUPPORTED);
            EXPECT_TRUE(rig.link.commands().empty());
            continue;
        }
        // The size query still sends a real command, and the caller's number 9 travels as its data
        // byte. The length of 2000 it returns serves as the capacity of the next call.
        ASSERT_EQ(rig.api->captureFrame(rig.link.handle(), nullptr, 9, nullptr, &length), OK);
        EXPECT_EQ(length, frame.size());
        EXPECT_EQ(rig.Sent(0), "22 09");
        EXPECT_EQ(rig.link.commands()[0].timeoutMs, 4000u);
        Bytes out(frame.size());
        ASSERT_EQ(rig.api->captureFrame(rig.link.handle(), nullptr, 0xAB, out.data(), &length), OK);
        EXPECT_EQ(out, frame);
        EXPECT_EQ(rig.Sent(1), "22 AB");
        length = frame.size() - 1;
        // A refused copy keeps the length at 1999; the needed size is not reported. To learn it, a
        // caller has to ask with a null buffer.
        EXPECT_EQ(rig.api->captureFrame(rig.link.handle(), nullptr, 0, out.data(), &length), BUFFER_TOO_SMALL);
        EXPECT_EQ(length, frame.size() - 1);
        EXPECT_EQ(rig.api->captureFrame(rig.link.handle(), nullptr, 0, out.data(), nullptr), ARGUMENTBAD);
    }
}

TEST(ImageModules, EntryChecksComeBeforeAnyCommand) {
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        // A second module of the same class without an exchange. It gets the rig's valid link
        // handle, so the missing exchange is the only thing that can be refused first.
        std::unique_ptr<FPAPI_ImageModule> bare(m.make(nullptr));
        size_t length = 0;
        _COSAPI_FPSensorParam param{};
        EXPECT_EQ(bare->abortFP(rig.link.handle(), nullptr), BASEAPI_INVALID);
        EXPECT_EQ(bare->calibrateFP(rig.link.handle(), nullptr), BASEAPI_INVALID);
        EXPECT_EQ(bare->getSensorImage(rig.link.handle(), nullptr, 0, nullptr, &length), BASEAPI_INVALID);
        // Both the exchange and the length pointer are missing here, and the exchange is reported,
        // which fixes the order of the two checks.
        EXPECT_EQ(bare->getSensorImage(rig.link.handle(), nullptr, 0, nullptr, nullptr), BASEAPI_INVALID);
        // Only members that offer the operation are asked; for the others the table promises
        // NOT_SUPPORTED, and this test leaves open what they answer without an exchange.
        if (m.sensorParams) {
            EXPECT_EQ(bare->setFPSensorParam(rig.link.handle(), nullptr, &param), BASEAPI_INVALID);
            EXPECT_EQ(bare->getFPSensorParam(rig.link.handle(), nullptr, nullptr), BASEAPI_INVALID);
        }
        if (m.captureFrame) {
            EXPECT_EQ(bare->captureFrame(rig.link.handle(), nullptr, 0, nullptr, &length), BASEAPI_INVALID);
        }
        // The length pointer is tested before the type.
        EXPECT_EQ(rig.api->getSensorImage(rig.link.handle(), nullptr, 9, nullptr, nullptr), ARGUMENTBAD);
        EXPECT_TRUE(rig.link.commands().empty());
    }
}

TEST(ImageModules, NoEnrolmentVerificationOrTemplates) {
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        // Going through the interface pointer checks what a caller sees who does not know the
        // concrete class.
        FPAPI* api = rig.api.get();
        _COSAPI_EnrollFPMessage enroll;
        COSAPI_InitEnrollFPMessage(&enroll);
        _COSAPI_VerifyFPMessage verify{};
        size_t count = 0;
        EXPECT_EQ(api->enrollFP(rig.link.handle(), nullptr, &enroll), NOT_SUPPORTED);
        // Null outputs are passed on purpose: the refusal has to come before any argument is
        // looked at, so the result is NOT_SUPPORTED and not ARGUMENTBAD.
        EXPECT_EQ(api->getEnrollFPState(rig.link.handle(), nullptr, nullptr, nullptr), NOT_SUPPORTED);
        EXPECT_EQ(api->verifyFP(rig.link.handle(), nullptr, &verify), NOT_SUPPORTED);
        EXPECT_EQ(api->getVerifyFPState(rig.link.handle(), nullptr, nullptr, nullptr, &count), NOT_SUPPORTED);
        EXPECT_EQ(api->getFPList(rig.link.handle(), nullptr, nullptr, &count), NOT_SUPPORTED);
        EXPECT_EQ(api->deleteFP(rig.link.handle(), nullptr, nullptr, 0), NOT_SUPPORTED);
        EXPECT_EQ(api->getEnrollFPData(rig.link.handle(), nullptr, nullptr, &count), NOT_SUPPORTED);
        EXPECT_EQ(api->enroll_discard(rig.link.handle(), nullptr), NOT_SUPPORTED);
        EXPECT_TRUE(rig.link.commands().empty());
        // The record comparison stays the interface's own.
        _COSAPI_FPRecord a{}, b{};
        COSAPI_InitFPRecord_Index(&a, 4);
        COSAPI_InitFPRecord_Index(&b, 4);
        EXPECT_EQ(api->isFPRecordsEqual(rig.link.handle(), nullptr, &a, &b), OK);
    }
}

}  // namespace
