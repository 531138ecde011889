// Enrolment and verification on the module, driven by a finger script.
#include <gtest/gtest.h>

#include "ModuleHarness.h"

using namespace modulesim;
using Kind = FingerEvent::Kind;

namespace {

constexpr uint8_t kOk = 0x00;

Bytes hex(const char* text)
{
    return *fromHex(text);
}

// Gives the first byte of an answer, or 0xEE when there is none. No case here expects 0xEE, so a
// silent poll shows up as a plain mismatch in a list of states.
uint8_t status(const std::optional<Bytes>& reply)
{
    return reply && !reply->empty() ? (*reply)[0] : 0xEE;
}

}  // namespace

TEST(Finger, EnrolmentOverThreePressesWithRejectedOnesBetween)
{
    ModuleHarness module;
    // The script is consumed one event per 0xF1 poll. Only the three presses of finger 42 count
    // towards the enrolment; the other events yield a status and leave the count as it is.
    module.engine.pushFingerEvents({FingerEvent::of(Kind::NoFinger), FingerEvent::press(42), FingerEvent::of(Kind::Lift),
                                    FingerEvent::of(Kind::BadImage), FingerEvent::press(42),
                                    FingerEvent::of(Kind::Redundant), FingerEvent::of(Kind::Partial),
                                    FingerEvent::of(Kind::Waiting), FingerEvent::press(42)});
    // Aborting first clears any running operation but leaves the script alone: the events pushed
    // above are still there for the enrolment.
    EXPECT_EQ(module.command(0xF2), Bytes{kOk});
    // Slot 0x0005, 3 presses, 00, option byte.
    EXPECT_EQ(module.command(0x31, hex("0005030000")), Bytes{kOk});

    std::vector<uint8_t> states;
    // Ten polls for nine events. The third press still answers 0xE4, and the tenth poll, which
    // needs no event, reports completion with 0x00.
    for (int i = 0; i < 10; ++i) states.push_back(status(module.command(0xF1)));
    EXPECT_EQ(states, (std::vector<uint8_t>{0xE7, 0xE4, 0xEB, 0xE6, 0xE4, 0xE5, 0xE8, 0xE0, 0xE4, 0x00}));
    EXPECT_EQ(status(module.command(0xF1)), kOk);  // stays finished until aborted
    EXPECT_EQ(module.engine.templates(), (std::map<size_t, uint32_t>{{5, 42}}));

    // Index table: a bitmap, slot 8k + b in bit b of byte k.
    auto table = module.command(0x1F);
    ASSERT_TRUE(table);
    // After the status come 32 bytes, one bit for each of 256 slots.
    ASSERT_EQ(table->size(), 1u + 32u);
    // Slot 5 is bit 5 of byte 0, so the value is 1 << 5 = 0x20, at index 1 because of the status.
    EXPECT_EQ((*table)[1], 0x20);
    EXPECT_EQ(module.command(0xF2), Bytes{kOk});
    EXPECT_EQ(status(module.command(0xF1)), 0xFB);  // nothing runs
}

TEST(Finger, EnrolmentAskingForZeroPressesTakesTheModuleCount)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    config.enrollPressCount = 2;
    ModuleHarness module(config);
    module.engine.pushFingerEvents({FingerEvent::press(1), FingerEvent::press(1)});
    ASSERT_EQ(module.command(0x31, hex("0000000000")), Bytes{kOk});
    // Two presses are enough because the third field of the request is zero and the configured
    // count is 2. Completion takes one more poll after the last press.
    EXPECT_EQ(status(module.command(0xF1)), 0xE4);
    EXPECT_EQ(status(module.command(0xF1)), 0xE4);
    EXPECT_EQ(status(module.command(0xF1)), kOk);
}

TEST(Finger, VerificationAgainstAListMatchesOrNot)
{
    ModuleHarness module;
    // The first argument is the slot, the second the number that stands for a finger in the
    // script.
    module.engine.setTemplate(3, 100);
    module.engine.setTemplate(9, 200);

    module.engine.pushFingerEvents({FingerEvent::of(Kind::NoFinger), FingerEvent::of(Kind::Partial), FingerEvent::press(200)});
    // The list holds one byte per slot, here 3 and 9.
    ASSERT_EQ(module.command(0x33, hex("0309")), Bytes{kOk});
    // Verification has its own codes: no finger is 0xF4 and a partial image 0xF5, where enrolment
    // answers 0xE7 and 0xE8.
    EXPECT_EQ(status(module.command(0xF1)), 0xF4);
    EXPECT_EQ(status(module.command(0xF1)), 0xF5);
    // Matched slot (2 bytes) and the second value (2 bytes).
    EXPECT_EQ(module.command(0xF1), hex("00 0009 0064"));

    module.engine.pushFingerEvents({FingerEvent::press(300)});
    ASSERT_EQ(module.command(0x33, hex("0309")), Bytes{kOk});
    // Finger 300 is stored in neither slot, so the operation ends without a match.
    EXPECT_EQ(status(module.command(0xF1)), 0xF2);

    // A finger enrolled in a slot outside the list does not match.
    module.engine.pushFingerEvents({FingerEvent::press(200)});
    ASSERT_EQ(module.command(0x33, hex("03")), Bytes{kOk});
    EXPECT_EQ(status(module.command(0xF1)), 0xF2);
}

TEST(Finger, VerificationAgainstOneSlot)
{
    ModuleHarness module;
    // Stores a template directly in the engine at slot 258. The command below must still refuse
    // that slot, even though a fitting press is waiting.
    module.engine.setTemplate(0x0102, 5);
    module.engine.pushFingerEvents({FingerEvent::press(5)});
    // Out of the slots of this module: refused.
    EXPECT_EQ(module.command(0x32, hex("01020001")), Bytes{0xFC});
    module.engine.setTemplate(7, 5);
    // The refused request used no event, so the press pushed earlier serves this verification.
    ASSERT_EQ(module.command(0x32, hex("00070001")), Bytes{kOk});
    EXPECT_EQ(module.command(0xF1), hex("00 0007 0064"));
}

TEST(Finger, ListVerificationCanBeSwitchedOff)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    config.listVerification = false;
    ModuleHarness module(config);
    EXPECT_EQ(module.command(0x33, hex("01")), Bytes{0xFC});
}

TEST(Finger, DeletionOfOneRangeAndOfAll)
{
    ModuleHarness module;
    for (size_t slot : {4u, 5u, 9u, 20u}) module.engine.setTemplate(slot, 1);
    // Start slot 4 and count 2 remove slots 4 and 5; 9 and 20 must survive.
    EXPECT_EQ(module.command(0x0C, hex("00040002")), Bytes{kOk});
    EXPECT_EQ(module.engine.templates(), (std::map<size_t, uint32_t>{{9, 1}, {20, 1}}));
    // Start 0x0063 is 99, so a count of two would also take in slot 100, and the module refuses
    // the whole range.
    EXPECT_EQ(module.command(0x0C, hex("00630002")), Bytes{0xFC});
    EXPECT_EQ(module.command(0x0D), Bytes{kOk});
    EXPECT_TRUE(module.engine.templates().empty());
}

TEST(Finger, SilenceInTheScriptLeavesAPollUnanswered)
{
    ModuleHarness module;
    module.engine.pushFingerEvents({FingerEvent::of(Kind::Silence), FingerEvent::press(1)});
    ASSERT_EQ(module.command(0x31, hex("0000010000")), Bytes{kOk});
    // The silent event is used up by this poll without ending the enrolment: the next poll goes on
    // with the press.
    EXPECT_FALSE(module.command(0xF1));
    EXPECT_EQ(status(module.command(0xF1)), 0xE4);
}

TEST(Finger, IdentifierAreaReadsBackWhatWasWritten)
{
    ModuleHarness module;
    Bytes record(64, 0x00);
    record[1] = 0x05;  // slot 5, little-endian
    record[3] = 32;
    std::fill_n(record.begin() + 4, 32, 0xA5);
    // Offset 0x0140 is 320 = 5 * 64, the place of the record for slot 5, and 0x0040 is its length
    // of 64.
    Bytes write = hex("01400040");
    write.insert(write.end(), record.begin(), record.end());
    EXPECT_EQ(module.command(0xA5, write), Bytes{kOk});
    auto read = module.command(0xA6, hex("01400040"));
    ASSERT_TRUE(read);
    EXPECT_EQ(Bytes(read->begin() + 1, read->end()), record);
    // The engine is asked as well, so a write and a read that share the same wrong offset cannot
    // pass unnoticed.
    EXPECT_EQ(module.engine.identifierArea(5 * 64, 64), record);

    // The length field must match the block.
    EXPECT_EQ(module.command(0xA5, hex("0000000400")), Bytes{0xFC});
}

TEST(Finger, ModuleWithoutIdentifierAreaAnswersCommandInvalid)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    config.identifierArea = false;
    ModuleHarness module(config);
    EXPECT_EQ(module.command(0xA6, hex("00000040")), Bytes{0xFC});
}

TEST(Finger, CompareTwoSlots)
{
    ModuleHarness module;
    module.engine.setTemplate(1, 8);
    module.engine.setTemplate(2, 8);
    module.engine.setTemplate(3, 9);
    // Slots are one byte each here. Slots 1 and 2 hold the same finger and compare equal; slot 3
    // holds another, which gives the same 0xF2 as a failed verification.
    EXPECT_EQ(module.command(0xA3, hex("0102")), Bytes{kOk});
    EXPECT_EQ(module.command(0xA3, hex("0103")), Bytes{0xF2});
}

TEST(Finger, EnrolmentAsAPersonDoesIt)
{
    ModuleHarness module;
    // Six presses of finger 7, each followed by a lift, make 12 events.
    module.engine.pushFingerEvents(pressesWithLift(7, 6));
    ASSERT_EQ(module.command(0x31, hex("0010060000")), Bytes{kOk});
    std::vector<uint8_t> states;
    for (int i = 0; i < 12; ++i) states.push_back(status(module.command(0xF1)));
    std::vector<uint8_t> expected;
    // One pair for each press: 0xE4 for the press, 0xEB for the lift after it.
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {0xE4, 0xEB});
    // The last press completes the template; its lift is never asked for.
    expected.back() = kOk;
    EXPECT_EQ(states, expected);
    EXPECT_EQ(module.engine.templates(), (std::map<size_t, uint32_t>{{0x10, 7}}));
    // Eleven events were consumed up to the sixth press. The twelfth poll reports completion
    // without taking one, so the last lift is still pending.
    EXPECT_EQ(module.engine.pendingFingerEvents(), 1u);
}

TEST(Finger, MoreSlotsThanTheReportedRecordCount)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    config.slots = 1024;
    ModuleHarness module(config);
    // Slot 0x0203 is 515, a number that needs both bytes of the slot field and so also checks
    // their order.
    module.engine.setTemplate(0x0203, 9);
    module.engine.pushFingerEvents({FingerEvent::press(9)});
    ASSERT_EQ(module.command(0x32, hex("02030001")), Bytes{kOk});
    EXPECT_EQ(module.command(0xF1), hex("00 0203 0064"));
    auto table = module.command(0x1F);
    ASSERT_TRUE(table);
    // 1024 slots at one bit each take 128 bytes; the table grows with the configured slot count.
    EXPECT_EQ(table->size(), 1u + 128u);
    // 515 / 8 is byte 64 and 515 % 8 is bit 3, so the byte at index 65 must be 0x08.
    EXPECT_EQ((*table)[1 + 0x0203 / 8], 1u << (0x0203 % 8));
}

TEST(Finger, SensorImagesOfTheConfiguredTypes)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    // Image types are indexed from zero and map to consecutive commands: index 0 is read by 0x43
    // and index 2 by 0x45. Index 1 stays unset, so 0x44 is refused.
    config.sensorImages[0] = hex("0102030405");
    config.sensorImages[2] = Bytes(20000, 0x5A);
    ModuleHarness module(config);
    EXPECT_EQ(module.command(0x43), hex("000102030405"));
    const auto type2 = module.command(0x45);
    ASSERT_TRUE(type2);
    EXPECT_EQ(type2->size(), 20001u);
    EXPECT_EQ(status(module.command(0x44)), 0xFC);  // no image of that type
    // The image for 0x43 exists, but the command takes no data, so a single extra byte gets it
    // refused.
    EXPECT_EQ(status(module.command(0x43, hex("00"))), 0xFC);
    EXPECT_EQ(module.command(0x40), Bytes{kOk});
}

TEST(Finger, ChunkedImageWaitsForAPressThenGivesItsBlocks)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    // Blocks hold up to 3400 bytes, so 4400 splits into 3400 and 1000, which tests a full block
    // and a short one.
    Bytes image(4400);
    // The values wrap every 256 bytes and 3400 is not a multiple of 256, so a second block read
    // from the wrong place would not compare equal.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    config.chunkedImage = image;
    ModuleHarness module(config);
    EXPECT_EQ(status(module.command(0x47, hex("0000"))), 0xFB);  // no capture yet
    module.engine.pushFingerEvents({FingerEvent::of(Kind::Waiting), FingerEvent::of(Kind::NoFinger),
                                    FingerEvent::of(Kind::Lift), FingerEvent::press(1)});
    // Starts the capture; each 0x47 with 0000 then polls it, using one script event at a time
    // until a press arrives.
    EXPECT_EQ(module.command(0x46), Bytes{kOk});
    std::vector<uint8_t> states;
    for (int i = 0; i < 3; ++i) states.push_back(status(module.command(0x47, hex("0000"))));
    EXPECT_EQ(states, (std::vector<uint8_t>{0xE0, 0xE7, 0xEB}));
    // The fourth poll takes the press, and its answer changes form: status 0x00 followed by the
    // number of blocks, 2.
    EXPECT_EQ(module.command(0x47, hex("0000")), hex("0002"));
    // A first byte of 01 asks for a block and the second byte is its index, counted from zero.
    auto first = module.command(0x47, hex("0100"));
    auto second = module.command(0x47, hex("0101"));
    ASSERT_TRUE(first && second);
    Bytes whole(first->begin() + 1, first->end());
    whole.insert(whole.end(), second->begin() + 1, second->end());
    EXPECT_EQ(first->size(), 1u + 3400u);
    EXPECT_EQ(whole, image);
    EXPECT_EQ(status(module.command(0x47, hex("0102"))), 0xFC);  // no third block
    EXPECT_EQ(module.command(0xF2), Bytes{kOk});
    // The abort discards the captured image, so a block that could be read before is no longer
    // available.
    EXPECT_EQ(status(module.command(0x47, hex("0100"))), 0xFB);

    ModuleHarness without;  // no chunked image: the capture is refused
    EXPECT_EQ(status(without.command(0x46)), 0xFC);
}
