// Injected faults, the record of what arrived, and the vendor-tag adapter's
// handling of split transfers, junk, unread answers and cascade chunks.
#include <gtest/gtest.h>

#include "ModuleHarness.h"

using namespace modulesim;

namespace {

Bytes hex(const char* text)
{
    return *fromHex(text);
}

// Builds one adapter chunk with a free choice of kind, where vendorFrame always writes 0xC0. In
// the cascade test 0xC1 means that more chunks follow and 0xC0 marks the last one. The body length
// is two bytes, high byte first.
Bytes chunk(uint8_t kind, const Bytes& body)
{
    Bytes out{'T', 'R', 'V', 'X', kind, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A complete 0xA9 request as raw bytes, for tests that hand it to transfer or to the adapter and
// look at the answer before it is parsed.
Bytes versionRequest()
{
    return hostside::vendorFrame(hostside::moduleFrame({0xA9}));
}

}  // namespace

TEST(Faults, WrongCrcStatusSilenceAndShortReply)
{
    ModuleHarness module;
    module.engine.injectFault(Fault::wrongCrc());
    auto reply = module.transfer(versionRequest());
    ASSERT_TRUE(reply);
    // An answer does arrive, but its checksum does not fit the payload, so the host-side parser
    // reports it as not ok.
    EXPECT_FALSE(hostside::readModuleReply(*reply).ok);

    module.engine.injectFault(Fault::withStatus(0xE9));
    EXPECT_EQ(module.command(0xA9), Bytes{0xE9});

    module.engine.injectFault(Fault::silence());
    EXPECT_FALSE(module.transfer(versionRequest()));

    module.engine.injectFault(Fault::shortReply(9));
    reply = module.transfer(versionRequest());
    ASSERT_TRUE(reply);
    // Nine bytes cannot be parsed: the vendor header takes 7 and the smallest module frame 10, so
    // a full answer has at least 17.
    EXPECT_EQ(reply->size(), 9u);

    // Every fault was used once; the next command is answered normally.
    EXPECT_EQ(module.command(0xA9)->at(0), 0x00);
}

TEST(Faults, OnlyTheNamedCommandAndOnlySoManyTimes)
{
    ModuleHarness module;
    // The fault waits for 0xF1 and serves two of them. The 0xA9 in between is answered normally
    // and does not use up a turn, and the third 0xF1 gets the module's own answer, 0xFB, as no
    // finger operation is running.
    module.engine.injectFault(Fault::withStatus(0xE0).on(0xF1).repeat(2));
    EXPECT_EQ(module.command(0xA9)->at(0), 0x00);
    EXPECT_EQ(module.command(0xF1), Bytes{0xE0});
    EXPECT_EQ(module.command(0xF1), Bytes{0xE0});
    EXPECT_EQ(module.command(0xF1), Bytes{0xFB});
}

// The command is a valid key transfer that would succeed without the fault. The missing session
// key therefore proves that the status replaced the execution and not merely the answer.
TEST(Faults, StatusFaultDoesNotRunTheCommand)
{
    ModuleHarness module;
    const Bytes publicKey = hostside::readPublicKey("module-sm2-dev.pub.hex");
    module.engine.injectFault(Fault::withStatus(0xFC));
    EXPECT_EQ(module.command(0xB5, *hostside::sm2Encrypt(publicKey, hostside::randomBytes(16))), Bytes{0xFC});
    EXPECT_FALSE(module.engine.sessionKey());
}

TEST(Faults, LoaderStatusWord)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    // Set before the harness is built, so that the module accepts the APDU from the first command
    // on.
    config.startInLoader = true;
    ModuleHarness module(config);
    module.engine.injectFault(Fault::withStatusWord(0x6581));
    // The injected word serves one APDU; the same bytes sent again get 0x9000, the ISO 7816 word
    // for success.
    EXPECT_EQ(module.apdu(hex("003200000000")).sw, 0x6581);
    EXPECT_EQ(module.apdu(hex("003200000000")).sw, 0x9000);
}

TEST(Faults, RecordKeepsBrokenFramesToo)
{
    ModuleHarness module;
    Bytes frame = hostside::moduleFrame({0xA9});
    // Changes only the low checksum byte. Header and length stay valid, so the frame is delivered
    // whole and fails on its checksum alone.
    frame.back() ^= 0xFF;
    auto reply = module.transfer(hostside::vendorFrame(frame));
    ASSERT_TRUE(reply);
    EXPECT_EQ(hostside::readModuleReply(*reply).payload, Bytes{0xFC});
    std::vector<ReceivedCommand> got = module.engine.received();
    ASSERT_EQ(got.size(), 1u);
    // For a broken frame the record keeps the entire module frame, header and checksum included,
    // whereas for a good command it keeps just the data after the code.
    EXPECT_EQ(got[0].data, frame);
    EXPECT_EQ(got[0].replyStatus, 0xFC);
    module.engine.clearReceived();
    EXPECT_TRUE(module.engine.received().empty());
}

TEST(VendorTagAdapterTest, FrameSplitOverTransfersAndJunkBefore)
{
    ModuleHarness module;
    Bytes out = hex("0102");
    Bytes frame = versionRequest();
    out.insert(out.end(), frame.begin(), frame.end());
    // The first five bytes are the two junk bytes and "TRV", so the split falls inside the tag
    // itself. The adapter must keep this partial tag until the next transfer.
    module.adapter.writeOut(Bytes(out.begin(), out.begin() + 5));
    EXPECT_FALSE(module.adapter.hasIn());
    module.adapter.writeOut(Bytes(out.begin() + 5, out.end()));
    auto reply = module.adapter.readIn(102400);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(hostside::readModuleReply(*reply).ok);
    // Only the two junk bytes count as dropped; the tag bytes held over from the first transfer do
    // not.
    EXPECT_EQ(module.adapter.droppedBytes(), 2u);
    EXPECT_EQ(module.adapter.commandsHandled(), 1u);
}

TEST(VendorTagAdapterTest, NewCommandDropsAnUnreadAnswer)
{
    ModuleHarness module;
    module.adapter.writeOut(versionRequest());
    module.adapter.writeOut(hostside::vendorFrame(hostside::moduleFrame({0xB7})));
    auto reply = module.adapter.readIn(102400);
    ASSERT_TRUE(reply);
    // The one answer left belongs to 0xB7. The version answer was never read, so it is discarded
    // and counted instead of being handed out late to the wrong command.
    EXPECT_EQ(hostside::readModuleReply(*reply).payload, (Bytes{0x00, 6}));
    EXPECT_FALSE(module.adapter.hasIn());
    EXPECT_EQ(module.adapter.droppedAnswers(), 1u);
}

TEST(VendorTagAdapterTest, InTransferSmallerThanTheAnswer)
{
    ModuleHarness module;
    module.adapter.writeOut(versionRequest());
    // Eight bytes cover the 7-byte vendor header and one body byte. The rest must stay queued for
    // the next read, as only both parts joined form a parsable frame.
    auto first = module.adapter.readIn(8);
    auto rest = module.adapter.readIn(102400);
    ASSERT_TRUE(first && rest);
    Bytes whole = *first;
    whole.insert(whole.end(), rest->begin(), rest->end());
    EXPECT_EQ(first->size(), 8u);
    EXPECT_TRUE(hostside::readModuleReply(whole).ok);
}

TEST(VendorTagAdapterTest, CascadeChunksBothWays)
{
    ModuleConfig config = ModuleConfig::kvz7081();
    config.cascade = true;
    ModuleHarness module(config);

    // A request body of 79 bytes (0xA5 with one 64-byte record) arrives in two chunks.
    Bytes write{0xA5, 0x00, 0x40, 0x00, 0x40};
    // The code, offset 0x0040 and length 0x0040 take 5 bytes. With 64 bytes of data the payload is
    // 69, and the module frame adds 10 to make 79.
    write.resize(5 + 64, 0x5A);
    Bytes body = hostside::moduleFrame(write);
    ASSERT_EQ(body.size(), 79u);
    // The first 53 bytes go out as 0xC1, so the adapter has to wait; the remaining 26 follow as
    // 0xC0 and complete the command.
    module.adapter.writeOut(chunk(0xC1, Bytes(body.begin(), body.begin() + 53)));
    EXPECT_FALSE(module.adapter.hasIn());
    module.adapter.writeOut(chunk(0xC0, Bytes(body.begin() + 53, body.end())));
    auto written = module.adapter.readIn(102400);
    ASSERT_TRUE(written);
    EXPECT_EQ(hostside::readModuleReply(*written).payload, Bytes{0x00});
    // The write went to offset 0x0040 = 64, which is where the engine's own view of the area must
    // show it.
    EXPECT_EQ(module.engine.identifierArea(64, 64), Bytes(64, 0x5A));

    Bytes sign{0xB4};
    Bytes challenge = hostside::randomBytes(32);
    sign.insert(sign.end(), challenge.begin(), challenge.end());
    module.adapter.writeOut(chunk(0xC0, hostside::moduleFrame(sign)));

    // The 75-byte answer body (status and 64 signature bytes in a module frame) comes as 53 + 22.
    auto c1 = module.adapter.readIn(102400);
    // Each read returns one chunk even though the limit would hold both, so a host must read once
    // per chunk.
    auto c0 = module.adapter.readIn(102400);
    ASSERT_TRUE(c1 && c0);
    EXPECT_FALSE(module.adapter.hasIn());
    // A chunk carries its own 7-byte header: 7 + 53 = 60.
    EXPECT_EQ(c1->size(), 60u);
    EXPECT_EQ(Bytes(c1->begin(), c1->begin() + 7), (Bytes{'T', 'R', 'V', 'X', 0xC1, 0x00, 53}));
    EXPECT_EQ(Bytes(c0->begin(), c0->begin() + 7), (Bytes{'T', 'R', 'V', 'X', 0xC0, 0x00, 22}));
    Bytes joined(c1->begin() + 7, c1->end());
    joined.insert(joined.end(), c0->begin() + 7, c0->end());
    // readModuleReply takes a single 0xC0 frame whose length covers everything after the header,
    // so the joined bodies are wrapped again before parsing.
    joined = hostside::vendorFrame(joined);
    hostside::Reply reply = hostside::readModuleReply(joined);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.payload.size(), 65u);
    EXPECT_EQ(reply.payload[0], 0x00);
}
