// The authenticator extras of the vendor-class USB modules: command bytes
// and data on the wire, argument and length checks, the output rules and bad
// replies, against a module on a fake vendor-tag transport.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/YAVLAPI/YAVLAPI_WBFMOH160FPModule.h"
#include "COSAPI/APIs/FPAPI/FakeModuleLink.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "sim/ByteJoin.h"

namespace {

using fake::Bytes;

constexpr uint32_t kFakeYAVLModule = 111;

// A record that names its finger by index alone. ArgumentChecks builds the other kind, a record
// holding data, which the finger commands refuse.
_COSAPI_FPRecord Finger(uint64_t index) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, static_cast<size_t>(index));
    return record;
}

// The module answers each command with the status byte followed by the data stored in replies
// under the command's code. A test changes status or replies and then calls the API; the link
// keeps the commands sent for Wire() to read.
class YAVLModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler captures this and looks up status and replies when a command arrives, so
        // changes made between two calls take effect at once.
        link.setHandler([this](uint8_t code, const Bytes&) {
            const auto it = replies.find(code);
            // A code without an entry is answered with the status alone, which most commands here
            // accept as success.
            return it != replies.end() ? simbytes::Joined({status}, it->second) : Bytes{status};
        });
    }

    // The one command sent, as "CC: data".
    std::string Wire() const {
        // With no command or more than one, the text names the count and so equals no expected
        // wire form. A test that sends several commands must therefore call link.clear() before
        // each one it checks.
        if (link.commands().size() != 1) return "commands: " + std::to_string(link.commands().size());
        const auto& c = link.commands()[0];
        // Command 51 for finger 3 with three bytes reads "51: 03 AA BB CC". A command without data
        // ends after the colon and the space, as in "A5: ".
        return ToHex(Bytes{c.code}) + ": " + ToHex(c.data);
    }

    fake::ModuleLink link{kFakeYAVLModule, true};
    // Declared before api, which is given its address, so it is constructed first and destroyed
    // last.
    BaseAPIEx_WBFKey exchange;
    YAVLAPI_WBFMOH160FPModule api{&exchange};
    _cosDeviceContext settings{};
    uint8_t status = 0x00;
    std::map<uint8_t, Bytes> replies;
};

TEST_F(YAVLModule, CommandsOnTheWire) {
    const _COSAPI_FPRecord finger = Finger(3);
    const Bytes self(32, 0x11);
    const Bytes hash(32, 0x22);
    const Bytes fido = Hex("01 02 03");
    const uint8_t templ[] = {0xAA, 0xBB, 0xCC};
    uint8_t out[256];
    char name[128];
    size_t length = 0;
    uint8_t flag = 0;
    // The name field is 96 bytes wide: the two letters of "ab" leave 94 zeros. The leading space
    // joins them to the hex text before them.
    const std::string nameZeros = " " + ToHex(Bytes(94, 0x00));
    struct Case {
        std::function<uint32_t()> call;
        std::string wire;
    };
    // The calls run later, in the loop, and share one length variable that is both capacity and
    // result, so each reading call sets it inside its own lambda. A flag of 2 goes out as 55 just
    // as 1 does in the factory test, and 0 goes out as FF.
    const Case cases[] = {
        {[&] { return api.setSelfData(link.handle(), &settings, self.data(), self.size()); }, "50: " + ToHex(self)},
        {[&] { return api.setTemplate(link.handle(), &settings, &finger, templ, sizeof templ); }, "51: 03 AA BB CC"},
        {[&] { length = sizeof out; return api.getTemplate(link.handle(), &settings, &finger, out, &length); },
         "52: 03"},
        {[&] { return api.setHash(link.handle(), &settings, &finger, hash.data(), hash.size()); },
         "53: 03 " + ToHex(hash)},
        {[&] { length = sizeof out; return api.getHash(link.handle(), &settings, &finger, out, &length); }, "54: 03"},
        {[&] { return api.setFingerName(link.handle(), &settings, &finger, "ab"); }, "55: 03 61 62" + nameZeros},
        {[&] { length = sizeof name; return api.getFingerName(link.handle(), &settings, &finger, name, &length); },
         "56: 03"},
        {[&] {
             length = sizeof out;
             return api.sendFidoCommand(link.handle(), &settings, fido.data(), fido.size(), out, &length);
         },
         "5F: 01 02 03"},
        {[&] { return api.setMultiFingerFlag(link.handle(), &settings, 2); }, "A6: 55"},
        {[&] { return api.setMultiFingerFlag(link.handle(), &settings, 0); }, "A6: FF"},
        {[&] { return api.getMultiFingerFlag(link.handle(), &settings, &flag); }, "A5: "},
    };
    // getMultiFingerFlag needs a data byte and refuses an empty reply. The other reading calls in
    // the table succeed on the status alone.
    replies[0xA5] = Hex("55");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        // Drops the command of the case before, since Wire() accepts exactly one.
        link.clear();
        EXPECT_EQ(c.call(), OK);
        EXPECT_EQ(Wire(), c.wire);
        EXPECT_EQ(link.commands()[0].timeoutMs, 0u);  // the caller's context
    }
}

TEST_F(YAVLModule, ArgumentChecks) {
    const _COSAPI_FPRecord finger = Finger(1);
    _COSAPI_FPRecord data;
    COSAPI_InitFPRecord(&data);
    const uint8_t one[] = {0x01};
    // This makes it a record that holds a fingerprint's data instead of naming a finger on the
    // module.
    COSAPI_InitFPRecord_Data(&data, one, 1);
    // Cut to one byte, 0x105 would become 0x05 and address another finger.
    const _COSAPI_FPRecord wide = Finger(0x105);
    const Bytes b32(32, 0x01);
    uint8_t out[8];
    size_t length = sizeof out;
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t rc;
    };
    // Two codes are kept apart. A null pointer, an empty input, a data record or an index too
    // large is ARGUMENTBAD, while self data or a hash that is present but not 32 bytes long is
    // DATA_LEN_ERROR. The lengths 31 and 33 sit right beside the accepted one.
    const Case cases[] = {
        {"self data null", [&] { return api.setSelfData(link.handle(), &settings, nullptr, 32); }, ARGUMENTBAD},
        {"self data 31", [&] { return api.setSelfData(link.handle(), &settings, b32.data(), 31); }, DATA_LEN_ERROR},
        {"self data 33", [&] { return api.setSelfData(link.handle(), &settings, b32.data(), 33); }, DATA_LEN_ERROR},
        {"template of a data record",
         [&] { return api.setTemplate(link.handle(), &settings, &data, b32.data(), 4); }, ARGUMENTBAD},
        {"template null finger", [&] { return api.setTemplate(link.handle(), &settings, nullptr, b32.data(), 4); },
         ARGUMENTBAD},
        {"template null data", [&] { return api.setTemplate(link.handle(), &settings, &finger, nullptr, 4); },
         ARGUMENTBAD},
        {"template empty", [&] { return api.setTemplate(link.handle(), &settings, &finger, b32.data(), 0); },
         ARGUMENTBAD},
        {"get template of a data record",
         [&] { return api.getTemplate(link.handle(), &settings, &data, out, &length); }, ARGUMENTBAD},
        {"get template null length", [&] { return api.getTemplate(link.handle(), &settings, &finger, out, nullptr); },
         ARGUMENTBAD},
        {"hash null", [&] { return api.setHash(link.handle(), &settings, &finger, nullptr, 32); }, ARGUMENTBAD},
        {"hash of a data record", [&] { return api.setHash(link.handle(), &settings, &data, b32.data(), 32); },
         ARGUMENTBAD},
        {"hash 31", [&] { return api.setHash(link.handle(), &settings, &finger, b32.data(), 31); }, DATA_LEN_ERROR},
        {"get hash of a data record", [&] { return api.getHash(link.handle(), &settings, &data, out, &length); },
         ARGUMENTBAD},
        {"name null", [&] { return api.setFingerName(link.handle(), &settings, &finger, nullptr); }, ARGUMENTBAD},
        {"name of a data record", [&] { return api.setFingerName(link.handle(), &settings, &data, "x"); },
         ARGUMENTBAD},
        {"get name of a data record",
         [&] {
             char name[8];
             return api.getFingerName(link.handle(), &settings, &data, name, &length);
         },
         ARGUMENTBAD},
        {"get name null length",
         [&] { return api.getFingerName(link.handle(), &settings, &finger, nullptr, nullptr); }, ARGUMENTBAD},
        {"fido null command", [&] { return api.sendFidoCommand(link.handle(), &settings, nullptr, 3, out, &length); },
         ARGUMENTBAD},
        {"fido empty", [&] { return api.sendFidoCommand(link.handle(), &settings, b32.data(), 0, out, &length); },
         ARGUMENTBAD},
        {"fido null length",
         [&] { return api.sendFidoCommand(link.handle(), &settings, b32.data(), 3, out, nullptr); }, ARGUMENTBAD},
        {"flag null", [&] { return api.getMultiFingerFlag(link.handle(), &settings, nullptr); }, ARGUMENTBAD},
        // One index byte cannot carry finger 0x105: never sent as finger 5.
        {"finger 0x105 template", [&] { return api.setTemplate(link.handle(), &settings, &wide, b32.data(), 4); },
         ARGUMENTBAD},
        {"finger 0x105 hash", [&] { return api.getHash(link.handle(), &settings, &wide, out, &length); },
         ARGUMENTBAD},
        {"finger 0x105 name", [&] { return api.setFingerName(link.handle(), &settings, &wide, "x"); }, ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.rc);
    }
    // Checked once after the loop: a command sent by any of the cases would still be in the list.
    EXPECT_TRUE(link.commands().empty());
    // The record that was given data is released here, after the last case that uses it.
    COSAPI_FreeFPRecord(&data);
}

TEST_F(YAVLModule, WithoutExchangeOrPrivateBlockNothingIsSent) {
    YAVLAPI_WBFMOH160FPModule detached(nullptr);
    const _COSAPI_FPRecord finger = Finger(1);
    uint8_t flag = 0;
    size_t length = 0;
    // Handle and settings are null as well, and the answer is still BASEAPI_INVALID, so the
    // missing exchange is noticed before either is needed.
    EXPECT_EQ(detached.setMultiFingerFlag(nullptr, nullptr, 1), BASEAPI_INVALID);
    EXPECT_EQ(detached.getMultiFingerFlag(nullptr, nullptr, &flag), BASEAPI_INVALID);
    EXPECT_EQ(detached.getTemplate(nullptr, nullptr, &finger, nullptr, &length), BASEAPI_INVALID);
    // The exchange object is tested before the arguments.
    EXPECT_EQ(detached.setSelfData(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
}

TEST_F(YAVLModule, TheFingerIsItsIndexByte) {
    // The largest index that fits in the one byte on the wire.
    const _COSAPI_FPRecord last = Finger(0xFF);
    ASSERT_EQ(api.setFingerName(link.handle(), &settings, &last, ""), OK);
    // An empty name is valid and fills the whole field with 96 zeros.
    EXPECT_EQ(Wire(), "55: FF " + ToHex(Bytes(96, 0x00)));
}

TEST_F(YAVLModule, NamesFillTheirFieldAndEndWithAZero) {
    const _COSAPI_FPRecord finger = Finger(9);
    // 95 letters and the closing zero fill the 96-byte field exactly.
    const std::string longest(95, 'n');
    ASSERT_EQ(api.setFingerName(link.handle(), &settings, &finger, longest.c_str()), OK);
    // A reference into the link's own list, so it must not be used after link.clear() below.
    const Bytes& sent = link.commands()[0].data;
    // One index byte and the 96-byte name field.
    ASSERT_EQ(sent.size(), 97u);
    EXPECT_EQ(sent[0], 9);
    EXPECT_EQ(Bytes(sent.begin() + 1, sent.end() - 1), Bytes(95, 'n'));
    EXPECT_EQ(sent.back(), 0);
    link.clear();
    // 96 letters would fill the field and leave no place for the zero, so the name is refused and
    // not cut short.
    const std::string tooLong(96, 'n');
    EXPECT_EQ(api.setFingerName(link.handle(), &settings, &finger, tooLong.c_str()), DATA_LEN_ERROR);
    EXPECT_TRUE(link.commands().empty());
}

TEST_F(YAVLModule, ReadingANameStopsAtItsZero) {
    const _COSAPI_FPRecord finger = Finger(2);
    char name[16];
    size_t length = 0;
    // "AB", a zero and two bytes behind it that must not reach the caller.
    replies[0x56] = Hex("41 42 00 43 44");
    // A null buffer asks for the size alone. The answer counts the closing zero: 2 + 1 = 3.
    ASSERT_EQ(api.getFingerName(link.handle(), &settings, &finger, nullptr, &length), OK);
    EXPECT_EQ(length, 3u);
    // Enough for the two letters but not for their zero, which is refused as too small.
    length = 2;
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(api.getFingerName(link.handle(), &settings, &finger, name, &length), BUFFER_TOO_SMALL);
    // The caller's length stays at 2 and the needed 3 is not reported here. To learn the size, the
    // caller passes a null buffer.
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(name[0], 'x');
    length = sizeof name;
    ASSERT_EQ(api.getFingerName(link.handle(), &settings, &finger, name, &length), OK);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(name, "AB");

    // A reply without a zero: the whole reply is the name, ended here.
    replies[0x56] = Hex("41 42 43");
    length = sizeof name;
    ASSERT_EQ(api.getFingerName(link.handle(), &settings, &finger, name, &length), OK);
    // Three letters and the zero the library adds, so the buffer must be one byte larger than the
    // reply.
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(name, "ABC");
    // An empty reply is an empty name and no error: the zero alone is written and the length is 1.
    replies[0x56] = {};
    length = sizeof name;
    ASSERT_EQ(api.getFingerName(link.handle(), &settings, &finger, name, &length), OK);
    EXPECT_EQ(length, 1u);
    EXPECT_STREQ(name, "");
}

TEST_F(YAVLModule, DataRepliesFollowTheOutputRule) {
    const _COSAPI_FPRecord finger = Finger(4);
    Bytes big(2000);
    // The pattern repeats every 256 bytes, and the comparison below covers all 2000, so a reply
    // cut short or put together in the wrong order shows.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    replies[0x52] = big;
    // The data starts with 90 00, which must come through as data: the module's status is the
    // separate byte in front, which the fixture adds.
    replies[0x5F] = Hex("90 00 AB");
    Bytes out(4096, 0xEE);
    size_t length = 0;
    ASSERT_EQ(api.getTemplate(link.handle(), &settings, &finger, nullptr, &length), OK);
    EXPECT_EQ(length, 2000u);
    // One byte too few. As with names, the call copies nothing and leaves the length as it was.
    length = 1999;
    EXPECT_EQ(api.getTemplate(link.handle(), &settings, &finger, out.data(), &length), BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 1999u);
    EXPECT_EQ(out[0], 0xEE);  // nothing copied
    length = out.size();
    ASSERT_EQ(api.getTemplate(link.handle(), &settings, &finger, out.data(), &length), OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2000), big);

    const Bytes command = Hex("04 A5");
    // One less than the three bytes of the reply.
    length = 2;
    // Filled again because the template has overwritten the buffer; the check on out[0] needs the
    // marker back.
    out.assign(8, 0xEE);
    EXPECT_EQ(api.sendFidoCommand(link.handle(), &settings, command.data(), command.size(), out.data(), &length),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0xEE);
    length = out.size();
    ASSERT_EQ(api.sendFidoCommand(link.handle(), &settings, command.data(), command.size(), out.data(), &length),
              OK);
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + static_cast<long>(length))), "90 00 AB");
}

TEST_F(YAVLModule, TheMultiFingerFlagIsOnOnlyFor0x55) {
    uint8_t on = 7;
    // Only the first byte of the reply decides. FF 55 therefore reads as off, although 55 comes
    // second, and a 01 is not taken for on.
    const std::pair<Bytes, uint8_t> cases[] = {{Hex("55"), 1}, {Hex("01"), 0}, {Hex("FF 55"), 0}};
    for (const auto& [reply, expected] : cases) {
        replies[0xA5] = reply;
        ASSERT_EQ(api.getMultiFingerFlag(link.handle(), &settings, &on), OK);
        EXPECT_EQ(on, expected);
    }
    replies[0xA5] = {};
    // The loop left 0 in the variable. With 7 back in place, the last check shows that a refused
    // reply writes nothing.
    on = 7;
    EXPECT_EQ(api.getMultiFingerFlag(link.handle(), &settings, &on), RECEIVE_DATA_INVALID);
    EXPECT_EQ(on, 7);
}

TEST_F(YAVLModule, ModuleStatusesAreTheResult) {
    const _COSAPI_FPRecord finger = Finger(1);
    const Bytes hash(32, 0x01);
    size_t length = 16;
    uint8_t out[16];
    // From here on the module answers every command with this status, for writing and reading
    // calls alike.
    status = 0xFC;
    EXPECT_EQ(api.setHash(link.handle(), &settings, &finger, hash.data(), hash.size()), COMMAND_INVALID);
    EXPECT_EQ(api.getHash(link.handle(), &settings, &finger, out, &length), COMMAND_INVALID);
    // A refusal by the module leaves the caller's capacity as it was, so the same variable can
    // serve for another attempt.
    EXPECT_EQ(length, 16u);
    // A module that does not answer: the exchange's code.
    link.setHandler([](uint8_t, const Bytes&) { return Bytes{}; });
    EXPECT_EQ(api.setMultiFingerFlag(link.handle(), &settings, 1), DEV_TIMEOUT);
}

TEST_F(YAVLModule, TheFactoryBundlesCarryTheFamily) {
    for (_COSAPI_COSTYPE cosType : {132u, 165u, 133u, 134u}) {
        SCOPED_TRACE(cosType);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cosType, &instance), OK);
        // The cast checks the class of the object in the bundle and not just that there is one:
        // another implementation gives null and fails the next line.
        auto* yavl = dynamic_cast<YAVLAPI_WBFMOH160FPModule*>(instance->yavlAPI());
        ASSERT_NE(yavl, nullptr);
        // The link is shared by the four rounds, so the command of the round before has to go.
        link.clear();
        // The bundle's own object and exchange run over the fixture's handle, and the same 55 goes
        // out as through the fixture's api.
        EXPECT_EQ(yavl->setMultiFingerFlag(link.handle(), &settings, 1), OK);
        EXPECT_EQ(Wire(), "A6: 55");
        // yavl was obtained from the instance and is not used after this.
        COSFactory::releaseCOSInstance(instance);
    }
}

}  // namespace
