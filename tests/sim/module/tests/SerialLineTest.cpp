// The module on a serial line: bare module frames in pieces of any size,
// the sync hunt, the noise a test puts before an answer, and the serial
// line's own commands.
#include <gtest/gtest.h>

#include "HostSide.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/SerialLineAdapter.h"

namespace {

using modulesim::Bytes;

// Joins an engine set up for the serial line to its adapter. The engine is declared first because
// the adapter is built from it.
struct SerialHarness {
    modulesim::ModuleEngine engine{modulesim::ModuleConfig::serialMoc()};
    modulesim::SerialLineAdapter line{engine};

    // A plain command as one frame; the reply payload (status first), or
    // nothing when the answer cannot be read.
    std::optional<Bytes> command(uint8_t code, const Bytes& data = {}) {
        Bytes payload{code};
        payload.insert(payload.end(), data.begin(), data.end());
        return payloadOf(line.writeFromHost(hostside::moduleFrame(payload)));
    }
    // Wraps the bare frame in a vendor frame so that the reader for vendor frames can check it.
    // Silence and an unreadable answer both give nothing.
    static std::optional<Bytes> payloadOf(const Bytes& answer) {
        if (answer.empty()) return std::nullopt;
        const hostside::Reply reply = hostside::readModuleReply(hostside::vendorFrame(answer));
        if (!reply.ok) return std::nullopt;
        return reply.payload;
    }
};

// The 200 bytes, 55 and AA in turn, that the module takes as a calibration request.
Bytes burst() {
    Bytes out;
    for (int i = 0; i < 100; ++i) {
        out.push_back(0x55);
        out.push_back(0xAA);
    }
    return out;
}

TEST(SerialLine, FramesArriveInPiecesAndAfterNoise) {
    SerialHarness h;
    const Bytes frame = hostside::moduleFrame({0xA9});
    // The last noise byte is EF and the frame opens with EF too, so the hunt must drop the first
    // and still take the second as a start. All five noise bytes count as dropped.
    Bytes bytes = {0x00, 0xEF, 0x01, 0x13, 0xEF};  // noise, a broken start, then the frame
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    Bytes answer;
    // One byte per write means the answer can only come once the final CRC byte is in.
    for (uint8_t byte : bytes) {
        const Bytes piece = h.line.writeFromHost(&byte, 1);
        answer.insert(answer.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(h.line.framesHandled(), 1u);
    EXPECT_EQ(h.line.droppedBytes(), 5u);
    const std::optional<Bytes> payload = SerialHarness::payloadOf(answer);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ((*payload)[0], 0x00);
    EXPECT_EQ(std::string(payload->begin() + 1, payload->end()), "V1.0.9_01|");
}

TEST(SerialLine, NoiseGoesBeforeTheNextAnswersOnly) {
    SerialHarness h;
    h.line.injectNoise({0x00, 0x42}, 2);
    for (int i = 0; i < 3; ++i) {
        const Bytes answer = h.line.writeFromHost(hostside::moduleFrame({0xA9}));
        ASSERT_GE(answer.size(), 4u);
        // A clean answer opens with EF 01, so it cannot pass for the injected bytes. These are cut
        // off below because the reader expects the frame at the very start.
        const bool noisy = answer[0] == 0x00 && answer[1] == 0x42;
        EXPECT_EQ(noisy, i < 2) << i;
        EXPECT_TRUE(SerialHarness::payloadOf(noisy ? Bytes(answer.begin() + 2, answer.end()) : answer).has_value());
    }
}

TEST(SerialLine, SilenceAnswersNothing) {
    SerialHarness h;
    h.engine.injectFault(modulesim::Fault::silence());
    // The raw bytes are checked here, as command() would also give nothing for a damaged answer.
    // The second command shows that the fault covers one answer only.
    EXPECT_TRUE(h.line.writeFromHost(hostside::moduleFrame({0xA1})).empty());
    EXPECT_TRUE(h.command(0xA1).has_value());
}

TEST(SerialLine, SerialCommands) {
    SerialHarness h;
    EXPECT_EQ(h.command(0xA5, burst()), Bytes{0x00});
    EXPECT_EQ(h.engine.calibrations(), 1u);
    Bytes broken = burst();
    // A single wrong byte, the fourth AA, is enough to stop the burst from counting as a
    // calibration.
    broken[7] = 0x00;
    // Anything else with 0xA5 is the identifier area's write.
    EXPECT_NE(h.command(0xA5, broken), Bytes{0x00});
    EXPECT_EQ(h.engine.calibrations(), 1u);

    EXPECT_EQ(h.command(0xA0, {0x04}), Bytes{0x00});
    EXPECT_EQ(h.engine.rateIndex(), uint8_t{4});
    // Neither an index out of range nor a missing one may disturb the rate set before.
    EXPECT_EQ(h.command(0xA0, {0x05}), Bytes{0xFC});
    EXPECT_EQ(h.command(0xA0, {}), Bytes{0xFC});
    EXPECT_EQ(h.engine.rateIndex(), uint8_t{4});

    EXPECT_EQ(h.command(0xA2, modulesim::fromText("NEWSERIAL")), Bytes{0x00});
    EXPECT_EQ(h.engine.config().serialNumber, "NEWSERIAL");
}

TEST(SerialLine, UsbModulesKnowNoSerialCommands) {
    modulesim::ModuleEngine engine{modulesim::ModuleConfig::kvz7081()};
    modulesim::SerialLineAdapter line{engine};
    // The same command that the serial module accepts above is refused here, and no rate is
    // recorded.
    const std::optional<Bytes> reply = SerialHarness::payloadOf(line.writeFromHost(hostside::moduleFrame({0xA0, 0x04})));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Bytes{0xFC});
    EXPECT_FALSE(engine.rateIndex().has_value());
}

}  // namespace
