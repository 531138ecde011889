// The answer sector of the secure disks read as bytes: every field, the
// again answer and every way an answer can fail to fit or to check.
#include <gtest/gtest.h>

#include <vector>

#include "Protocols/SectorFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// State 12, status 00, data 01 02 03; CRC-16/KERMIT over the first 11 bytes
// is 0x2E2D.
const Bytes kAnswer = {0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x2E, 0x2D};

Bytes Sector(Bytes bytes) {
    bytes.resize(512, 0x00);
    return bytes;
}

TEST(SectorFrame, AnswerFields) {
    const Bytes sector = Sector(kAnswer);
    SectorReply reply;
    ASSERT_EQ(SectorFrame::parseReply(sector.data(), sector.size(), &reply), OK);
    EXPECT_EQ(reply.state, 0x12);
    EXPECT_EQ(reply.status, 0x00);
    ASSERT_EQ(reply.dataLen, 3u);
    EXPECT_EQ(Bytes(reply.data, reply.data + reply.dataLen), (Bytes{0x01, 0x02, 0x03}));
    // Exactly the bytes the answer needs are enough.
    EXPECT_EQ(SectorFrame::parseReply(kAnswer.data(), kAnswer.size(), &reply), OK);
}

TEST(SectorFrame, AnswersThatDoNotCheck) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t expected;
    };
    Bytes badCrc = kAnswer;
    badCrc[12] ^= 0x01;
    Bytes longer = kAnswer;
    longer[7] = 0x04;  // says four data bytes
    Bytes huge = Sector(kAnswer);
    huge[6] = 0xFF;  // says 65,283 data bytes
    const Case cases[] = {
        {"again", Sector({0x00, 0xD0, 0x00, 0x01}), DEV_SECTOR_AGAIN},
        {"again of four bytes", {0x00, 0xD0, 0x00, 0x01}, DEV_SECTOR_AGAIN},
        {"three bytes", {0x00, 0xD0, 0x00}, RECEIVE_DATA_INVALID},
        {"head without CRC", Bytes(9, 0x00), RECEIVE_DATA_INVALID},
        {"wrong CRC", badCrc, RECEIVE_DATA_INVALID},
        {"CRC beyond the bytes", longer, RECEIVE_DATA_INVALID},
        {"length beyond the sector", huge, RECEIVE_DATA_INVALID},
        {"zeros", Sector({}), OK},  // no data; the CRC of eight zeros is 0
    };
    for (const Case& c : cases) {
        SectorReply reply;
        EXPECT_EQ(SectorFrame::parseReply(c.bytes.data(), c.bytes.size(), &reply), c.expected) << c.what;
    }
    SectorReply reply;
    EXPECT_EQ(SectorFrame::parseReply(nullptr, 0, &reply), ARGUMENTBAD);
}

TEST(SectorFrame, CommandAndStreamLayouts) {
    uint8_t sector[512];
    const Bytes body = {0xAA, 0xBB};
    ASSERT_EQ(SectorFrame::buildStream(body.data(), body.size(), sector), OK);
    // BE16 n + 2, the body, CRC-16 over the body, zeros, the trailer.
    EXPECT_EQ(Bytes(sector, sector + 4), (Bytes{0x00, 0x04, 0xAA, 0xBB}));
    EXPECT_EQ(Bytes(sector + 508, sector + 512), (Bytes{0xF6, 0x28, 0x55, 0xAA}));
    EXPECT_EQ(SectorFrame::buildCommand(0x01, nullptr, 497, sector), ARGUMENTBAD);
    const Bytes long497(497, 0x00);
    EXPECT_EQ(SectorFrame::buildCommand(0x01, long497.data(), long497.size(), sector), DATA_LEN_ERROR);
    EXPECT_EQ(SectorFrame::buildStream(nullptr, 0, sector), ARGUMENTBAD);
}

}  // namespace
