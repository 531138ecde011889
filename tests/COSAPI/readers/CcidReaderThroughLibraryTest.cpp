// The common CCID reader (COS type 27) through the library interface, on the
// real CCID transport and libusb, against the simulated card in the emulated
// CCID reader: enumeration per interface, power on and off with the ATR, the
// four APDU cases with the T=0 resend and GET RESPONSE rounds, the
// slot-change notices, the reader's resets, and the faults of the reader.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "COSAPI.h"
#include "COSAPI/hid/HidRig.h"
#include "COSInstance.h"
#include "DeviceIo/CCID_DEVICE.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/ProtocalParam_CCIDKey.h"
#include "sim/card/SimCard.h"
#include "sim/ccid/CcidReader.h"
#include "support/JoinOnExit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ccidsim::CcidReader;
using ccidsim::Fault;

constexpr _COSAPI_COSTYPE kCcidReader = 27;
// The type under which the listing test expects the reader with the loader's vendor and product
// numbers.
constexpr _COSAPI_COSTYPE kCcidLoader = 60;
constexpr uint8_t kPowerOn = 0x62;
constexpr uint8_t kPowerOff = 0x63;
constexpr uint8_t kXfrBlock = 0x6F;

// Expected codes pass through the library's own conversion, so the tests say which transport code
// arose and do not repeat the values it maps to.
uint32_t Converted(uint32_t transportCode) { return COSCommon_DeviceIoRetConvert(transportCode); }

// Asks for the count first and then for the elements, keeping the names of one COS type in listing
// order. A failed call gives an empty list, the same as no device, so a caller that polls simply
// tries again.
std::vector<std::string> ListedNames(_COSAPI_COSTYPE cosType) {
    std::vector<std::string> names;
    size_t count = 0;
    if (COSAPI_EnumDevice(nullptr, nullptr, &count) != OK || count == 0) return names;
    std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
    if (COSAPI_EnumDevice(nullptr, elements.data(), &count) != OK) return names;
    for (size_t i = 0; i < count; ++i) {
        if (elements[i].cosType == cosType) names.emplace_back(elements[i].devName);
    }
    return names;
}

// Polls about every 10 ms until the predicate holds or the limit has passed. The last call after
// the deadline gives a thread that was held up in its sleep one more look at the state before the
// wait counts as failed.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

// Holds one emulated reader with a card in it and one library connection to it. Tests call Plug
// first, since exchange(), transport() and the send helpers go through ctx. Members are destroyed
// in reverse order, so the reader goes before the testbed it was built on.
class CcidReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    void TearDown() override {
        // Closes the connection while the reader still exists. A test that disconnects by itself
        // must set ctx to null, or the context would be closed a second time here.
        if (ctx != nullptr) COSAPI_DisConnect(ctx, &settings);
    }

    void Plug(ccidsim::ReaderConfig config = {}) {
        // Overrides any address in the config, so that readers plugged one after another in a test
        // do not share one.
        config.address = nextAddress++;
        // The reader gets the card held at this moment; a test that wants another one replaces the
        // member before calling Plug.
        reader = std::make_unique<CcidReader>(testbed, config, card);
        _COSAPI_ENUM_ELEMENT element{};
        ASSERT_TRUE(hidtest::Listed(reader->listedName(0), kCcidReader, &element));
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
        // Kept because the lock names and a second connection to the same reader are built from
        // it.
        name = element.devName;
    }
    // The cast is unchecked and relies on the connection having been made with the common CCID
    // reader type.
    BaseAPIEx_CCIDKey* exchange() const { return static_cast<BaseAPIEx_CCIDKey*>(ctx->instance->baseAPI()); }
    // Reaches the transport behind the context's handle for its listener state; ctx must not be
    // null.
    CCID_DEVICE* transport() const {
        return static_cast<CCID_DEVICE*>(static_cast<DeviceIoHandle*>(ctx->handle)->transport);
    }
    // Powers the card on through the reader's reset call. The length goes in as the room and comes
    // back as the ATR's size. The buffer is cut to that size only on success, so after an error
    // its content means nothing.
    uint32_t PowerOn(Bytes* atr) {
        atr->assign(64, 0);
        uint64_t length = atr->size();
        const uint32_t rc = exchange()->resetReader(ctx->handle, &settings, atr->data(), &length);
        if (rc == OK) atr->resize(length);
        return rc;
    }
    // Sends one APDU through the public interface and cuts the answer to the length returned,
    // status word included. After an error the answer keeps its 4096 bytes, so only the return
    // code counts.
    uint32_t Send(const Bytes& apdu, Bytes* answer) {
        answer->assign(4096, 0);
        size_t length = answer->size();
        const uint32_t rc = COSAPI_SendCommand(ctx, &settings, apdu.data(), apdu.size(), answer->data(), &length);
        if (rc == OK) answer->resize(length);
        return rc;
    }
    // Picks the recorded messages of one type, in the order the reader got them since it was
    // plugged in.
    std::vector<ccidsim::Message> MessagesOf(uint8_t type) const {
        std::vector<ccidsim::Message> out;
        for (const auto& m : reader->messages()) {
            if (m.type == type) out.push_back(m);
        }
        return out;
    }
    Bytes Transfers() const {
        Bytes out;
        for (const auto& m : MessagesOf(kXfrBlock)) out.insert(out.end(), m.data.begin(), m.data.end());
        return out;
    }
    // Gives one entry for each transfer block, so resends and GET RESPONSE commands issued by the
    // library appear beside the caller's own APDUs, while power messages do not.
    std::vector<Bytes> ApdusSent() const {
        std::vector<Bytes> out;
        for (const auto& m : MessagesOf(kXfrBlock)) out.push_back(m.data);
        return out;
    }
    // Exchanges take the path lock. The listener holds the abort lock through
    // each read of the interrupt endpoint and takes it again at once, so on a
    // crowded machine another thread can wait seconds for it while the
    // listener runs: that one is checked once no listener does.
    void ExpectNothingHeld() {
        EXPECT_TRUE(hidtest::LockIsFree(std::string(CCID_DEVICE::kLockPrefix) + name));
        // The null check must come first, since transport() goes through ctx. Without a connection
        // there is no listener of this test, and the abort lock is checked as well.
        if (ctx == nullptr || !transport()->listening()) {
            EXPECT_TRUE(hidtest::LockIsFree(std::string(CCID_DEVICE::kAbortLockPrefix) + name));
        }
    }
    void DisconnectAndExpectNothingHeld() {
        ASSERT_EQ(COSAPI_DisConnect(ctx, &settings), OK);
        // Cleared before the check, so that both locks are looked at and TearDown does not
        // disconnect again.
        ctx = nullptr;
        ExpectNothingHeld();
    }

    usbsim::Testbed testbed;
    std::shared_ptr<cardsim::SimCard> card = std::make_shared<cardsim::SimCard>();
    std::unique_ptr<CcidReader> reader;
    _cosDeviceContext settings{};
    _COSAPIContext* ctx = nullptr;
    std::string name;
    uint8_t nextAddress = 2;
};

TEST_F(CcidReaderTest, EveryCcidInterfaceIsListedWithItsString) {
    ccidsim::ReaderConfig config;
    config.twoInterfaces = true;
    CcidReader twoSlots(testbed, config, card);
    ccidsim::ReaderConfig loaderConfig;
    // This vendor and product pair is what has the second reader listed under the loader type
    // instead of the common one.
    loaderConfig.vendorId = 0x0925;
    loaderConfig.productId = 0x9026;
    loaderConfig.address = 3;
    loaderConfig.interfaceName = "";
    CcidReader loader(testbed, loaderConfig, card);

    // The names are compared only once both interfaces of the first reader are listed. A name is
    // made of bus, address and interface number, then the interface string.
    ASSERT_TRUE(Eventually([&] { return ListedNames(kCcidReader).size() == 2; }));
    EXPECT_EQ(ListedNames(kCcidReader),
              (std::vector<std::string>{"0001:0002:00:SIM CCID Reader", "0001:0002:01:SIM CCID Reader 2"}));
    // A reader without an interface string ends its name with the colon.
    EXPECT_EQ(ListedNames(kCcidLoader), (std::vector<std::string>{"0001:0003:00:"}));
}

TEST_F(CcidReaderTest, PowersTheCardOnWithItsAtrAndOffAtDisconnect) {
    Plug();
    // Connecting alone leaves the card without power; the reset call is what turns it on.
    EXPECT_FALSE(reader->powered());
    uint64_t length = 0;
    // A null buffer asks for the length of the ATR.
    ASSERT_EQ(exchange()->resetReader(ctx->handle, &settings, nullptr, &length), OK);
    EXPECT_EQ(length, card->atr().size());
    // With one byte too few the call fails but still reports the length needed, so a caller can
    // try again with the right size.
    Bytes small(card->atr().size() - 1);
    length = small.size();
    EXPECT_EQ(exchange()->resetReader(ctx->handle, &settings, small.data(), &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, card->atr().size());

    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    EXPECT_EQ(atr, card->atr());
    EXPECT_TRUE(reader->powered());

    ASSERT_EQ(COSAPI_DisConnect(ctx, &settings), OK);
    ctx = nullptr;
    EXPECT_FALSE(reader->powered());
    ASSERT_FALSE(reader->messages().empty());
    // The power-off must be the last message, so nothing may follow it on the way out.
    EXPECT_EQ(reader->messages().back().type, kPowerOff);
    ExpectNothingHeld();
}

TEST_F(CcidReaderTest, ApdusOfTheFourCasesWithTheT0Procedure) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    struct Case {
        const char* what;
        Bytes apdu;
        std::vector<Bytes> sent;  // the APDUs the card receives
        Bytes answer;
    };
    // The card's file holds 16 bytes of A5 at first, which is why the right Le is 10 in
    // hexadecimal.
    const Bytes file(16, 0xA5);
    Bytes fileAnswer = file;
    fileAnswer.insert(fileAnswer.end(), {0x90, 0x00});
    // The card's default answer to the case 4 command is 32 bytes of 5A, 20 in hexadecimal, as its
    // 61 20 announces.
    Bytes authAnswer(32, 0x5A);
    authAnswer.insert(authAnswer.end(), {0x90, 0x00});
    // The order of the rows matters: case 3 writes 11 22 into the file, so both reads of the
    // original 16 bytes must come before it.
    const Case cases[] = {
        {"case 1", {0x00, 0x20, 0x00, 0x00}, {{0x00, 0x20, 0x00, 0x00}}, {0x90, 0x00}},
        // 6C 10 has the command resent with Le 10; the second answer is the result.
        {"case 2, wrong Le",
         {0x00, 0xB0, 0x00, 0x00, 0x00},
         {{0x00, 0xB0, 0x00, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x10}},
         fileAnswer},
        {"case 2, right Le", {0x00, 0xB0, 0x00, 0x00, 0x10}, {{0x00, 0xB0, 0x00, 0x00, 0x10}}, fileAnswer},
        {"case 3",
         {0x00, 0xD6, 0x00, 0x00, 0x02, 0x11, 0x22},
         {{0x00, 0xD6, 0x00, 0x00, 0x02, 0x11, 0x22}},
         {0x90, 0x00}},
        // 61 20 is followed by 00 C0 00 00 20; its 32 bytes and 90 00 are the answer.
        {"case 4",
         {0x00, 0x88, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00},
         {{0x00, 0x88, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00}, {0x00, 0xC0, 0x00, 0x00, 0x20}},
         authAnswer},
    };
    for (const Case& c : cases) {
        // The card's record grows over the whole test; the count taken here lets each row compare
        // only the APDUs it caused.
        const size_t before = card->received().size();
        Bytes answer;
        ASSERT_EQ(Send(c.apdu, &answer), OK) << c.what;
        EXPECT_EQ(answer, c.answer) << c.what;
        const auto received = card->received();
        EXPECT_EQ(std::vector<Bytes>(received.begin() + static_cast<long>(before), received.end()), c.sent) << c.what;
    }
    // Shows that the data of case 3 reached the card and not merely that 90 00 came back.
    EXPECT_EQ(card->file(), (Bytes{0x11, 0x22}));
}

TEST_F(CcidReaderTest, GetResponseRoundsJoinTheirData) {
    cardsim::CardConfig config;
    // 24 bytes in pieces of at most 16 need two rounds: 61 18 announces all 24, the first round
    // brings 16 and 61 08, the second the last 8.
    config.authAnswer.assign(24, 0x33);
    config.maxPiece = 16;
    // Must happen before Plug, which hands the card to the reader.
    card = std::make_shared<cardsim::SimCard>(config);
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    Bytes answer;
    ASSERT_EQ(Send({0x00, 0x88, 0x00, 0x00, 0x01, 0x07, 0x00}, &answer), OK);
    Bytes expected(24, 0x33);
    expected.insert(expected.end(), {0x90, 0x00});
    EXPECT_EQ(answer, expected);
    // 61 18, then 16 bytes with 61 08, then 8 bytes with 90 00.
    const auto sent = ApdusSent();
    // The command itself and two GET RESPONSE rounds.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], (Bytes{0x00, 0xC0, 0x00, 0x00, 0x18}));
    EXPECT_EQ(sent[2], (Bytes{0x00, 0xC0, 0x00, 0x00, 0x08}));
}

TEST_F(CcidReaderTest, WrongLeOfACommandWithoutShortLeIsLeftToTheCaller) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    // None of these has a one-byte Le at its end that could be replaced by the 10 of 6C 10, so the
    // status word goes back to the caller as it came.
    const Bytes commands[] = {
        {0x00, 0xD6, 0x00, 0x00, 0x02, 0x11, 0x22},              // short case 3
        {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x10},              // extended case 2
        {0x00, 0x20, 0x00, 0x00},                                // case 1
    };
    for (const Bytes& apdu : commands) {
        // The scripted answer takes the place of the card's own for the next APDU, whatever the
        // command is.
        card->scriptAnswer({0x6C, 0x10});
        const size_t before = card->received().size();
        Bytes answer;
        ASSERT_EQ(Send(apdu, &answer), OK);
        EXPECT_EQ(answer, (Bytes{0x6C, 0x10}));
        // Exactly one more APDU at the card: a resend would make it two.
        EXPECT_EQ(card->received().size(), before + 1) << "resent";
    }
}

TEST_F(CcidReaderTest, GetResponseRoundsOfTheLiteralExample) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    // 61 10, then 16 data bytes with 61 08, then 8 data bytes with 90 00.
    Bytes second(16, 0x11);
    second.insert(second.end(), {0x61, 0x08});
    Bytes third(8, 0x22);
    third.insert(third.end(), {0x90, 0x00});
    // Scripted answers are used up in order, one for each APDU, so the second and third go to the
    // GET RESPONSE commands.
    card->scriptAnswer({0x61, 0x10});
    card->scriptAnswer(second);
    card->scriptAnswer(third);
    Bytes answer;
    ASSERT_EQ(Send({0x00, 0x88, 0x00, 0x00, 0x01, 0x07, 0x00}, &answer), OK);
    // The data of the rounds is joined and the 61 08 between them is dropped; only the last status
    // word stays.
    Bytes expected(16, 0x11);
    expected.insert(expected.end(), 8, 0x22);
    expected.insert(expected.end(), {0x90, 0x00});
    EXPECT_EQ(answer, expected);
    const auto sent = ApdusSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], (Bytes{0x00, 0xC0, 0x00, 0x00, 0x10}));
    EXPECT_EQ(sent[2], (Bytes{0x00, 0xC0, 0x00, 0x00, 0x08}));
}

TEST_F(CcidReaderTest, AnswersWithoutAStatusWordAreRefused) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    struct Case {
        const char* what;
        std::vector<Bytes> answers;
    };
    const Case cases[] = {
        {"one byte", {{0x90}}},
        {"one byte after 61 xx", {{0x61, 0x04}, {0x01}}},
        {"one byte after 6C xx", {{0x6C, 0x10}, {0x01}}},
        // A card that asks for GET RESPONSE for ever is stopped.
        {"61 00 without end", std::vector<Bytes>(401, Bytes{0x61, 0x00})},
    };
    for (const Case& c : cases) {
        // Each APDU takes one answer, so the 401 of the last row serve the command and 400 GET
        // RESPONSE rounds. Were the library to stop earlier, answers would be left over and spoil
        // the plain command after the loop.
        for (const Bytes& a : c.answers) card->scriptAnswer(a);
        Bytes answer;
        EXPECT_EQ(Send({0x00, 0xB0, 0x00, 0x00, 0x00}, &answer), RECEIVE_DATA_INVALID) << c.what;
        // An exchange that is given up halfway must still release the path lock.
        ExpectNothingHeld();
    }
    // Every scripted answer was taken; the card answers plainly again.
    Bytes answer;
    EXPECT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), OK);
    EXPECT_EQ(answer, (Bytes{0x90, 0x00}));
    DisconnectAndExpectNothingHeld();
}

TEST_F(CcidReaderTest, SequenceNumbersCountEveryMessageAndWrap) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    // More than 256 messages are needed to see the one-byte sequence number wrap.
    for (int i = 0; i < 260; ++i) {
        Bytes answer;
        ASSERT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), OK);
    }
    const auto messages = reader->messages();
    // One power-on and 260 commands; no case 1 command needs a second transfer.
    ASSERT_EQ(messages.size(), 261u);
    EXPECT_EQ(messages[0].type, kPowerOn);
    for (size_t i = 0; i < messages.size(); ++i) {
        // Numbering starts at 0 with the power-on and is shared by all message types. The cast
        // does the wrapping: message 255 carries 255 and message 256 carries 0 again.
        EXPECT_EQ(messages[i].sequence, static_cast<uint8_t>(i)) << i;
        EXPECT_EQ(messages[i].slot, 0);
    }
}

TEST_F(CcidReaderTest, TimeExtensionsAreWaitedThrough) {
    Plug();
    Bytes atr;
    // The reader asks for more time three times before it gives the ATR; none of these replies may
    // be taken as the answer or as an error.
    reader->injectFault({Fault::Kind::TimeExtensions, 3});
    ASSERT_EQ(PowerOn(&atr), OK);
    EXPECT_EQ(atr, card->atr());
    reader->injectFault({Fault::Kind::TimeExtensions, 2});
    Bytes answer;
    ASSERT_EQ(Send({0x00, 0xB0, 0x00, 0x00, 0x10}, &answer), OK);
    // The 16 bytes of the file and the status word.
    EXPECT_EQ(answer.size(), 18u);
}

TEST_F(CcidReaderTest, FaultyRepliesGiveTheirCodesAndLeaveNothingHeld) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    // Makes the timeout member count, which is set anew before each command below.
    settings.timeoutValid = 1;
    // A command meant to run out waits a short limit; one the reader answers
    // at once waits one far past a held-up reader thread.
    constexpr uint32_t kRunsOutMs = 300;
    constexpr uint32_t kAnsweredMs = 5000;
    struct Case {
        const char* what;
        Fault fault;
        uint32_t code;
        uint32_t limitMs;
    };
    // Each row pairs a fault with the code the caller must see. A foreign sequence number is no
    // error in itself: the reply is skipped, and the wait then ends in a timeout just as with
    // silence. A wrong type or a cut header fails at once as invalid data, and an error byte as a
    // failed command.
    const Case cases[] = {
        // A reply of an earlier message is passed over; the reader sends no other.
        {"reply to another message", {Fault::Kind::WrongSequence}, Converted(DeviceIoRet::TIMEOUT), kRunsOutMs},
        {"reply of another type", {Fault::Kind::WrongType}, Converted(DeviceIoRet::RECEIVE_DATA_INVALID), kAnsweredMs},
        {"nine bytes", {Fault::Kind::Short}, Converted(DeviceIoRet::RECEIVE_DATA_INVALID), kAnsweredMs},
        {"error byte", {Fault::Kind::ErrorByte}, Converted(DeviceIoRet::DEV_COMMAND_FAIL), kAnsweredMs},
        {"stall", {Fault::Kind::Stall}, Converted(DeviceIoRet::UNKOWN), kAnsweredMs},
        {"silence", {Fault::Kind::Silence}, Converted(DeviceIoRet::TIMEOUT), kRunsOutMs},
        {"time extensions, then nothing", {Fault::Kind::TimeExtensionsThenSilence, 3},
         Converted(DeviceIoRet::TIMEOUT), kRunsOutMs},
    };
    for (const Case& c : cases) {
        reader->injectFault(c.fault);
        Bytes answer;
        settings.timeout = c.limitMs;
        EXPECT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), c.code) << c.what;
        // The listener is still running here, so this looks at the path lock; the disconnect at
        // the end covers the abort lock too.
        ExpectNothingHeld();
        reader->device().ClearIn(ccidsim::kBulkIn);
        // The reader answers the next command as before.
        settings.timeout = kAnsweredMs;
        // One bad exchange must not spoil the connection. This also shows that the fault applied
        // to a single command and that the long limit is in force again.
        ASSERT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), OK) << "after " << c.what;
        EXPECT_EQ(answer, (Bytes{0x90, 0x00}));
    }
    DisconnectAndExpectNothingHeld();
}

TEST_F(CcidReaderTest, CardRemovedAndInsertedWhileConnected) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    // The listener reports slot changes on standard output, so capturing has to start before the
    // card is removed.
    testing::internal::CaptureStdout();
    // Only the listener reads while no command runs.
    int served = reader->device().Counters().inServed;
    reader->removeCard();
    // A rise in the served count therefore means that the listener's read has received the removal
    // notice.
    ASSERT_TRUE(Eventually([&] { return reader->device().Counters().inServed > served; }));
    Bytes answer;
    // The reader has no card to pass the APDU to.
    EXPECT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), Converted(DeviceIoRet::DEV_COMMAND_FAIL));
    // Powering on fails in the same way, as the reader still answers but reports an error.
    EXPECT_EQ(PowerOn(&atr), Converted(DeviceIoRet::DEV_COMMAND_FAIL));

    // An ATR of its own tells this card from the first one.
    auto other = std::make_shared<cardsim::SimCard>(cardsim::CardConfig{{0x3B, 0x02, 0x14, 0x50}});
    // Taken again after the two commands above, because their replies raise the count as well.
    served = reader->device().Counters().inServed;
    reader->insertCard(other);
    ASSERT_TRUE(Eventually([&] { return reader->device().Counters().inServed > served; }));
    // The listener prints a notice before it reads for the next one: once
    // that read waits at the reader, the line is out, however long the
    // listener was held up.
    ASSERT_TRUE(reader->device().WaitForWaitingIn(ccidsim::kInterruptIn, 1, std::chrono::seconds(20)));
    const std::string printed = testing::internal::GetCapturedStdout();
    // Exactly one line for each change, in the order of the events.
    EXPECT_EQ(printed, "slot 0 disconnected\nslot 0 connected\n");

    ASSERT_EQ(PowerOn(&atr), OK);
    EXPECT_EQ(atr, (Bytes{0x3B, 0x02, 0x14, 0x50}));
    ASSERT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), OK);
    // Powering on is no APDU, so the new card has received only the one command.
    EXPECT_EQ(other->received().size(), 1u);
}

TEST_F(CcidReaderTest, ReaderResetPowersTheCardAgain) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    Bytes answer;
    ASSERT_EQ(Send({0x00, 0x88, 0x00, 0x00, 0x01, 0x07, 0x00}, &answer), OK);
    // A second power-on on the same connection sends a message of its own and does not reuse the
    // ATR from the first.
    ASSERT_EQ(PowerOn(&atr), OK);
    EXPECT_EQ(atr, card->atr());
    EXPECT_EQ(MessagesOf(kPowerOn).size(), 2u);

    // The reader family's resets are context operations the transport refuses:
    // nothing is sent and the buffer stays as it was.
    ReaderAPI* readerAPI = ctx->instance->readerAPI();
    ASSERT_NE(readerAPI, nullptr);
    // The number of messages before the refused calls; it must be the same after them.
    const size_t messages = reader->messages().size();
    // The filler bytes make any write into the buffer visible.
    Bytes untouched(8, 0xEE);
    size_t length = untouched.size();
    EXPECT_EQ(readerAPI->warmReset(ctx->handle, &settings, 0, untouched.data(), &length), NOT_SUPPORTED);
    EXPECT_EQ(readerAPI->coldReset(ctx->handle, nullptr, 0, untouched.data(), &length), NOT_SUPPORTED);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(untouched, Bytes(8, 0xEE));
    // A missing length pointer is found before the operation is refused as unsupported, hence the
    // different code.
    EXPECT_EQ(readerAPI->warmReset(ctx->handle, &settings, 0, untouched.data(), nullptr), ARGUMENTBAD);
    EXPECT_EQ(readerAPI->powerOn(ctx->handle, &settings, 0, untouched.data(), &length), NOT_SUPPORTED);
    EXPECT_EQ(readerAPI->powerOff(ctx->handle, &settings, 0), NOT_SUPPORTED);
    EXPECT_EQ(readerAPI->sendAPDU(ctx->handle, &settings, 0, untouched.data(), 4, untouched.data(), &length),
              NOT_SUPPORTED);
    EXPECT_EQ(reader->messages().size(), messages);
}

TEST_F(CcidReaderTest, DeviceManagementHasNoInformation) {
    Plug();
    // Starts with all bits set, so that zero can only come from the call itself.
    uint32_t mask = 0xFFFFFFFF;
    ASSERT_EQ(ctx->instance->devAPI()->getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(ctx->instance->devAPI()->getDeviceInfo(ctx->handle, &settings, 0, &info), NOT_SUPPORTED);
    size_t length = 0;
    // A null command with a length that is not zero is refused.
    EXPECT_EQ(ctx->instance->devAPI()->sendCommand(ctx->handle, &settings, nullptr, 4, nullptr, &length),
              BASEAPI_INVALID);
    // A null buffer asks for the answer's length.
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    const Bytes apdu{0x00, 0xB0, 0x00, 0x00, 0x10};
    ASSERT_EQ(COSAPI_SendCommand(ctx, &settings, apdu.data(), apdu.size(), nullptr, &length), OK);
    EXPECT_EQ(length, 18u);
    // One byte less than the 18 of data and status word.
    Bytes small(17);
    length = small.size();
    EXPECT_EQ(COSAPI_SendCommand(ctx, &settings, apdu.data(), apdu.size(), small.data(), &length), BUFFER_TOO_SMALL);
    // Unlike the reset call, a command that lacks room leaves the length as the caller gave it, so
    // the size has to be asked for with a null buffer.
    EXPECT_EQ(length, 17u);
}

// An APDU set without the exchange's parameter record is refused before
// anything reaches the reader; raw bytes need no record.
TEST_F(CcidReaderTest, ApduWithoutItsParameterRecordIsRefused) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    CmdSet_UKey request;
    ASSERT_EQ(request.compose(0x00, 0xB0, 0x00, 0x00, 0x10), OK);
    CmdSet_UKey reply;
    ASSERT_EQ(reply.resetInData(), OK);
    // The fifth argument is the parameter record, null here and given in the second call with the
    // same request and reply.
    EXPECT_EQ(exchange()->sendCommand(ctx->handle, &settings, nullptr, nullptr, nullptr, &request, &reply),
              ARGUMENTBAD);
    // Power-on is the only message so far, so the refusal came before any transfer.
    EXPECT_TRUE(MessagesOf(kXfrBlock).empty());
    ProtocalParam_CCIDKey param;
    ASSERT_EQ(exchange()->sendCommand(ctx->handle, &settings, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_EQ(reply.m_sw, 0x9000);
    // The status word has been split off into m_sw, so only the 16 file bytes count.
    EXPECT_EQ(reply.m_inDataLen, 16u);

    const Bytes bytes{0x00, 0x20, 0x00, 0x00};
    CmdSet_BinStream raw;
    ASSERT_EQ(raw.compose(bytes.data(), bytes.size()), OK);
    CmdSet_BinStream rawReply;
    ASSERT_EQ(rawReply.resetInData(), OK);
    ASSERT_EQ(exchange()->sendCommand(ctx->handle, &settings, nullptr, nullptr, nullptr, &raw, &rawReply), OK);
    // A raw reply keeps the status word as part of its data.
    EXPECT_EQ(Bytes(rawReply.m_inData, rawReply.m_inData + rawReply.m_inDataLen), (Bytes{0x90, 0x00}));
}

TEST_F(CcidReaderTest, AResendAndItsRoundsStayWithTheirCommandAcrossConnections) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    // Made by hand from the name kept by Plug, so that the second connection leads to the same
    // reader and card.
    _COSAPI_ENUM_ELEMENT element{};
    std::snprintf(element.devName, sizeof element.devName, "%s", name.c_str());
    element.cosType = kCcidReader;
    _COSAPIContext* second = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, &settings, &second), OK);

    // Any other command between a 61 xx and its GET RESPONSE, or between a
    // 6C xx and its resend, drops what the card holds for the first.
    constexpr int kRounds = 40;
    // Sends complete single-step commands on the second connection while the main thread runs
    // commands of several steps on the first.
    std::thread other([&] {
        const Bytes apdu{0x00, 0x20, 0x00, 0x00};
        for (int i = 0; i < kRounds; ++i) {
            Bytes answer(16);
            size_t length = answer.size();
            EXPECT_EQ(COSAPI_SendCommand(second, &settings, apdu.data(), apdu.size(), answer.data(), &length), OK);
        }
    });
    // A failed ASSERT below leaves the test early, and destroying a thread that is still joinable
    // would end the whole program. Being declared after the thread, this guard is destroyed before
    // it.
    const m7081test::JoinOnExit joined(other);
    Bytes expected(32, 0x5A);
    expected.insert(expected.end(), {0x90, 0x00});
    for (int i = 0; i < kRounds; ++i) {
        Bytes answer;
        // Takes two transfers, the command with its 61 20 and the GET RESPONSE. If the other
        // thread's command got in between, the 32 bytes would be lost.
        ASSERT_EQ(Send({0x00, 0x88, 0x00, 0x00, 0x01, 0x07, 0x00}, &answer), OK);
        EXPECT_EQ(answer, expected) << i;
        // Le 00 draws 6C 10 and a resend, the other sequence that must not be broken up.
        ASSERT_EQ(Send({0x00, 0xB0, 0x00, 0x00, 0x00}, &answer), OK);
        EXPECT_EQ(answer.size(), 18u) << i;
    }
    // The thread uses the second context, so it has to be finished before that context is closed.
    other.join();
    EXPECT_EQ(COSAPI_DisConnect(second, &settings), OK);
}

TEST_F(CcidReaderTest, UnplugEndsTheListenerAndGivesItsCode) {
    Plug();
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    // Without this check the wait below would also succeed if no listener had ever run.
    ASSERT_TRUE(transport()->listening());
    reader->unplug();
    EXPECT_TRUE(Eventually([&] { return !transport()->listening(); }));
    Bytes answer;
    EXPECT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), Converted(DeviceIoRet::UNKOWN));
    // As the listener has ended, both locks are checked here although the context is still open.
    ExpectNothingHeld();
    // Disconnecting must succeed even with the device gone.
    ASSERT_EQ(COSAPI_DisConnect(ctx, &settings), OK);
    ctx = nullptr;
}

TEST_F(CcidReaderTest, NamesThatMatchOrNot) {
    ccidsim::ReaderConfig config;
    // Fixed, because the names below are written out with address 0002. Plug is not used, as
    // connecting is itself what is tested.
    config.address = 2;
    reader = std::make_unique<CcidReader>(testbed, config, card);
    _COSAPI_ENUM_ELEMENT element{};
    ASSERT_TRUE(hidtest::Listed(reader->listedName(0), kCcidReader, &element));
    // Another interface text after the same bus, address and interface.
    std::snprintf(element.devName, sizeof element.devName, "0001:0002:00:another text");
    // Only bus, address and interface decide the match; the text after the third colon may differ.
    ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), OK);
    Bytes atr;
    // Shows that the connection really leads to the reader and did not merely return OK.
    EXPECT_EQ(PowerOn(&atr), OK);
    ASSERT_EQ(COSAPI_DisConnect(ctx, &settings), OK);
    ctx = nullptr;
    // Only two colons: no reader matches.
    std::snprintf(element.devName, sizeof element.devName, "0001:0002:00");
    EXPECT_EQ(COSAPI_Connect(&element, &settings, &ctx), Converted(DeviceIoRet::UNKOWN));
    // A failed connect leaves the context null, so TearDown has nothing to close.
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(CcidReaderTest, AReaderWithoutInterruptEndpointWorksWithoutListener) {
    ccidsim::ReaderConfig config;
    // Without this endpoint the reader has no way to send slot-change notices, and no listener is
    // started.
    config.interruptEndpoint = false;
    Plug(config);
    EXPECT_FALSE(transport()->listening());
    Bytes atr;
    ASSERT_EQ(PowerOn(&atr), OK);
    Bytes answer;
    // Power-on and commands do not depend on the listener.
    EXPECT_EQ(Send({0x00, 0x20, 0x00, 0x00}, &answer), OK);
}

}  // namespace
