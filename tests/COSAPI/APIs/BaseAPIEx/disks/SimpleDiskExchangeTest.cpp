// The simple disk exchange through the real SCSI transport: the command
// block built from the command byte and its data part, the payload after
// it, and the answer handed over as it came.
#include <gtest/gtest.h>

#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/APIs/BaseAPIEx/disks/DiskRig.h"
#include "Protocols/CmdProtocal_SimpleDisk.h"
#include "Protocols/CmdSet_MEV.h"
#include "sim/scsi/ScriptedTarget.h"

namespace {

using scsisim::Bytes;

// Sends simple disk commands to a scripted SCSI target and compares what reached it with bytes
// written out by hand. A command set is composed first, then given to the framer alone or to the
// exchange, and the rig's request log shows the command block, its length and the payload that
// went out. param carries the read length for sendInput, and sendOutput refuses to run without it.
// The rig is built on the address of target, so target must stay declared before it.
class SimpleDisk : public ::testing::Test {
protected:
    scsisim::ScriptedTarget target;
    DiskRig rig{&target};
    BaseAPIEx_SimpleDisk exchange;
    ProtocalParam_SimpleDisk param;
};

TEST_F(SimpleDisk, CommandBlocksAndPayload) {
    struct Case {
        const char* what;
        Bytes blockData;
        Bytes payload;
        Bytes buffer;  // what the transport is handed, payload left out
    };
    // The first byte is the length of the block and not part of it: 0x10 stands for the 16 bytes
    // FC, 20, 01, 02 and twelve zeros, 17 with the length byte.
    Bytes withData = {0x10, 0xFC, 0x20, 0x01, 0x02};
    withData.resize(17, 0x00);
    Bytes full = {0x10, 0xFC, 0x20};
    // Fourteen data bytes after FC and 20 fill the 16-byte block exactly, so no padding is left to
    // add.
    for (uint8_t i = 1; i <= 14; ++i) full.push_back(i);
    const Case cases[] = {
        {"command byte alone", {}, {}, {0x02, 0xFC, 0x20}},
        {"with a data part", {0x01, 0x02}, {}, withData},
        {"data part of 14", Bytes(full.begin() + 3, full.end()), {}, full},
        {"with a payload", {0x01, 0x02}, Bytes(512, 0x77), withData},
    };
    CmdProtocal_SimpleDisk framer;
    for (const Case& c : cases) {
        CmdSet_MEV set;
        ASSERT_EQ(set.compose(0x20, c.blockData.empty() ? nullptr : c.blockData.data(), c.blockData.size(),
                              c.payload.empty() ? nullptr : c.payload.data(), c.payload.size()),
                  OK);
        uint8_t out[1024];
        // Goes in as the room in out and comes back as the bytes written; the largest case needs
        // 17 + 512 = 529.
        uint64_t outLen = sizeof out;
        ASSERT_EQ(framer.wrapCmd(nullptr, &param, &set, out, &outLen), OK) << c.what;
        Bytes expected = c.buffer;
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        EXPECT_EQ(Bytes(out, out + outLen), expected) << c.what;

        // The log is emptied for each case, or the count of 1 below would fail from the second
        // case on.
        rig.testbed.ClearRequests();
        ASSERT_EQ(exchange.sendOutput(rig.handle, nullptr, nullptr, nullptr, &param, &set), OK) << c.what;
        const auto requests = rig.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].cmdLen, c.buffer[0]) << c.what;
        EXPECT_EQ(requests[0].cdb, Bytes(c.buffer.begin() + 1, c.buffer.end())) << c.what;
        EXPECT_EQ(requests[0].dataOut, c.payload) << c.what;
    }
}

// Fifteen data bytes are one more than a 16-byte block can hold beside FC and the command. The
// single check of the log at the end covers all four refused calls.
TEST_F(SimpleDisk, RefusalsSendNothing) {
    const Bytes tooLong(15, 0x01);
    CmdSet_MEV set;
    ASSERT_EQ(set.compose(0x20, tooLong.data(), tooLong.size(), nullptr, 0), OK);
    EXPECT_EQ(exchange.sendOutput(rig.handle, nullptr, nullptr, nullptr, &param, &set), DATA_LEN_ERROR);
    CmdSet_MEV plain;
    ASSERT_EQ(plain.compose(0x20, nullptr, 0, nullptr, 0), OK);
    EXPECT_EQ(exchange.sendCommand(rig.handle, nullptr, nullptr, nullptr, &param, &plain, &plain), NOT_SUPPORTED);
    param.m_readLen = 102401;
    EXPECT_EQ(exchange.sendInput(rig.handle, nullptr, nullptr, nullptr, &param, &plain), ARGUMENTBAD);
    EXPECT_EQ(exchange.sendOutput(rig.handle, nullptr, nullptr, nullptr, nullptr, &plain), ARGUMENTBAD);
    EXPECT_TRUE(rig.requests().empty());
}

TEST_F(SimpleDisk, ReadHandsTheAnswerOverAsItCame) {
    Bytes answer(64);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0x80 + i);
    target.Queue(scsisim::ScsiResult::Good(answer));
    CmdSet_MEV set;
    ASSERT_EQ(set.compose(0x21, nullptr, 0, nullptr, 0), OK);
    ASSERT_EQ(set.resetInData(), OK);
    // The length to read is taken from param, not from the command set, and shows up again as the
    // request's dxferLen.
    param.m_readLen = 64;
    ASSERT_EQ(exchange.sendInput(rig.handle, nullptr, nullptr, nullptr, &param, &set), OK);
    EXPECT_EQ(set.m_inDataLen, 64u);
    EXPECT_EQ(Bytes(set.m_inData, set.m_inData + set.m_inDataLen), answer);
    EXPECT_EQ(rig.requests().at(0).dxferLen, 64u);
    EXPECT_EQ(rig.requests().at(0).cdb, (Bytes{0xFC, 0x21}));
}

}  // namespace
