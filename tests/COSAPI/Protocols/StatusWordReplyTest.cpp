/*
 * Exercises StatusWordReply_Deliver, which splits a raw reply into its data and the two status
 * bytes at its end, with a CmdSet_Reader taking both. One test covers the replies it accepts, the
 * other the refusals.
 */
#include "Protocols/StatusWordReply.h"

#include <gtest/gtest.h>

#include "COSCommon.h"
#include "Protocols/CmdSet_Reader.h"
#include "TestBytes.h"

namespace {

TEST(StatusWordReply, DataThenStatusWord) {
    const std::vector<uint8_t> in = Hex("01 02 03 6A 82");
    CmdSet_Reader reply;
    reply.resetInData();
    // The last two bytes, high byte first, give 0x6A82; the other three are the data.
    ASSERT_EQ(StatusWordReply_Deliver(in.data(), in.size(), &reply, &reply.m_sw), 0u);
    EXPECT_EQ(reply.m_sw, 0x6A82);
    EXPECT_EQ(ToHex({reply.m_inData, reply.m_inData + reply.m_inDataLen}), "01 02 03");

    // With no data to store, a reader that never called resetInData is enough.
    const std::vector<uint8_t> swOnly = Hex("90 00");
    CmdSet_Reader noBuffer;
    ASSERT_EQ(StatusWordReply_Deliver(swOnly.data(), swOnly.size(), &noBuffer, &noBuffer.m_sw), 0u);
    EXPECT_EQ(noBuffer.m_sw, 0x9000);
    EXPECT_EQ(noBuffer.m_inDataLen, 0u);
}

TEST(StatusWordReply, Refusals) {
    const std::vector<uint8_t> in = Hex("01 02 03 90 00");
    CmdSet_Reader reply;
    reply.resetInData();
    reply.m_sw = 0x1111;
    EXPECT_EQ(StatusWordReply_Deliver(in.data(), 1, &reply, &reply.m_sw), RECEIVE_DATA_INVALID);
    EXPECT_EQ(StatusWordReply_Deliver(nullptr, 5, &reply, &reply.m_sw), ARGUMENTBAD);
    EXPECT_EQ(StatusWordReply_Deliver(in.data(), 5, nullptr, &reply.m_sw), ARGUMENTBAD);
    EXPECT_EQ(StatusWordReply_Deliver(in.data(), 5, &reply, nullptr), ARGUMENTBAD);
    // Room for 2 bytes cannot take the 3 data bytes.
    reply.m_inDataLen = 2;
    EXPECT_EQ(StatusWordReply_Deliver(in.data(), 5, &reply, &reply.m_sw), BUFFER_TOO_SMALL);
    // The marker set above survives, so no refusal wrote a status word.
    EXPECT_EQ(reply.m_sw, 0x1111);
}

}  // namespace
