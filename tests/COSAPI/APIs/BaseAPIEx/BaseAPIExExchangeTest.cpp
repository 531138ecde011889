// The exchange skeleton, driven through the real transport dispatch against
// a simulated module on the far side of a transport function list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ModuleFrame.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSAPI/Protocols/TestBytes.h"

namespace {

// The simulated module: records each call and answers with a prepared reply.
struct SimModule {
    std::vector<uint32_t> modes;
    std::vector<std::vector<uint8_t>> received;
    std::vector<uint8_t> reply;
    uint32_t transportCode = 0;
    // The value of *outLen on entry, which is the reply room the exchange offered.
    uint32_t capacitySeen = 0;
    // Makes the next replies claim one byte more than the room offered, though no more than that
    // room is ever written.
    bool overReport = false;
};

// outLen works both ways: capacity on entry, bytes delivered on return. The call is recorded
// before transportCode is looked at, so failed sends are counted in `modes` and `received` too.
uint32_t SimSendCmd(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                    unsigned char* out, uint32_t* outLen) {
    SimModule& sim = *static_cast<SimModule*>(transport);
    sim.modes.push_back(ctx->mode);
    sim.received.emplace_back(in, in + inLen);
    sim.capacitySeen = *outLen;
    if (sim.transportCode != 0) return sim.transportCode;
    if (ctx->mode == kDevCtxModeWriteOnly) {
        *outLen = 0;
        return 0;
    }
    // A reply longer than the offered room is cut to fit, so the copy never runs past the
    // exchange's buffer.
    const size_t n = std::min<size_t>(sim.reply.size(), *outLen);
    std::memcpy(out, sim.reply.data(), n);
    *outLen = sim.overReport ? *outLen + 1 : static_cast<uint32_t>(n);
    return 0;
}

// Only the command slot is filled, as the exchanges here use no other transport function.
const DevFuncList kSimFuncs = {nullptr, nullptr, nullptr, &SimSendCmd, nullptr};

// A protocol that carries module commands in bare module frames.
class BareModuleProtocal : public CmdProtocal {
protected:
    std::span<const char* const> acceptedKinds() const override { return kKinds; }
    uint32_t wrapKind(size_t, const CmdCryptParam* crypt, ProtocalParam*, const CmdSet& request, uint8_t* out,
                      uint64_t* outLen) override {
        // The downcast relies on acceptedKinds() having turned away sets of other kinds; the
        // refusal test sends a CmdSet_BinStream to check that.
        return ModuleFrame::wrapSModule(crypt, &static_cast<const CmdSet_SModule&>(request), out, outLen);
    }
    uint32_t unwrapKind(size_t, const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in, uint64_t inLen,
                        CmdSet& reply) override {
        return ModuleFrame::unwrapSModule(crypt, in, inLen, &static_cast<CmdSet_SModule&>(reply),
                                          ModuleFrameCrcAt::FrameEnd);
    }

private:
    static constexpr std::array<const char*, 1> kKinds{"CMDSET_SMODULE"};
};

// A derived exchange as the concrete exchanges are written.
class SimExchange : public BaseAPIEx {
public:
    // Passing false leaves the exchange without a protocol, a state that
    // RefusalsBeforeAnythingIsSent expects to end in ARGUMENTBAD.
    explicit SimExchange(bool withProtocal = true) {
        if (withProtocal) m_protocal.reset(new BareModuleProtocal);
    }
    // The three send functions differ only in the phase and in which sets they pass on. The
    // control parameter is accepted but not used.
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                         const CmdControlParam*, ProtocalParam* param, const CmdSet* request, CmdSet* reply) {
        return exchange(Phase::Command, handle, settings, crypt, param, request, reply);
    }
    uint32_t sendOutput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                        const CmdControlParam*, ProtocalParam* param, const CmdSet* request) {
        // An output has no reply set, so null is passed and must not be refused in this phase.
        return exchange(Phase::Output, handle, settings, crypt, param, request, nullptr);
    }
    uint32_t sendInput(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                       const CmdControlParam*, ProtocalParam* param, CmdSet* reply, uint64_t readLen) {
        // An input has no request set, and readLen sets the room offered to the transport in place
        // of the full buffer.
        return exchange(Phase::Input, handle, settings, crypt, param, nullptr, reply, readLen);
    }
};

class BaseAPIExExchange : public ::testing::Test {
protected:
    // Ties the handle to the simulator: the dispatch finds SimSendCmd through funcs and passes it
    // transport, which the function casts back to SimModule.
    void SetUp() override {
        handle.devType = 0;
        handle.transport = &sim;
        handle.funcs = &kSimFuncs;
    }
    SimModule sim;
    DeviceIoHandle handle{};
};

// A mode given by the caller must reach the transport unchanged in the command phase, and missing
// settings must act as an all-zero record.
TEST_F(BaseAPIExExchange, CommandRoundTripKeepsTheCallersMode) {
    SimExchange exchange;
    sim.reply = sim::Frame(Hex("00 01 02"), 0x00);
    _cosDeviceContext settings{};
    settings.mode = 3;
    settings.timeoutValid = 1;
    settings.timeout = 1500;
    CmdSet_SModule request;
    CmdSet_SModule reply;
    request.compose(0x0D, nullptr, 0);
    reply.resetInData();
    ASSERT_EQ(exchange.sendCommand(&handle, &settings, nullptr, nullptr, nullptr, &request, &reply), 0u);
    ASSERT_EQ(sim.received.size(), 1u);
    // Eight header bytes, with the payload length 00 01 in the last two, then the payload 0D and
    // the two CRC bytes DB E5: 11 bytes in all.
    EXPECT_EQ(ToHex(sim.received[0]), "EF 01 FF FF 00 00 00 01 0D DB E5");
    EXPECT_EQ(sim.modes[0], 3u);
    // A command offers the whole reply buffer, 102400 bytes.
    EXPECT_EQ(sim.capacitySeen, 102400u);
    EXPECT_EQ(reply.m_status, 0x00);
    // The first payload byte of the reply, 00, became m_status, so only 01 02 is left as data.
    EXPECT_EQ(ToHex({reply.m_inData, reply.m_inData + reply.m_inDataLen}), "01 02");
    EXPECT_EQ(settings.mode, 3u);  // the caller's record is never changed

    // No settings: all zero, so write then read.
    ASSERT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &request, &reply), 0u);
    EXPECT_EQ(sim.modes[1], 0u);
}

// Output and Input put their own direction into the settings they send. The caller's mode, 0 here,
// must still be 0 at the end, so the change has to be made on a copy.
TEST_F(BaseAPIExExchange, HalvesSetTheirDirection) {
    SimExchange exchange;
    _cosDeviceContext settings{};
    CmdSet_SModule request;
    request.compose(0x0D, nullptr, 0);
    EXPECT_EQ(exchange.sendOutput(&handle, &settings, nullptr, nullptr, nullptr, &request), 0u);
    EXPECT_EQ(sim.modes.back(), kDevCtxModeWriteOnly);

    sim.reply = sim::Frame(Hex("E4"), 0x00);
    CmdSet_SModule reply;
    reply.resetInData();
    EXPECT_EQ(exchange.sendInput(&handle, &settings, nullptr, nullptr, nullptr, &reply, 64), 0u);
    EXPECT_EQ(sim.modes.back(), kDevCtxModeReadOnly);
    EXPECT_EQ(sim.capacitySeen, 64u);
    // The read half sends no bytes of its own, so the simulator records an empty command.
    EXPECT_TRUE(sim.received.back().empty());
    // A payload of one byte is all status and carries no data.
    EXPECT_EQ(reply.m_status, 0xE4);
    EXPECT_EQ(settings.mode, 0u);
}

// With a crypt parameter the payload travels encrypted in both directions, while the header and
// the CRC stay readable.
TEST_F(BaseAPIExExchange, SessionKeyInForce) {
    SimExchange exchange;
    const std::vector<uint8_t> key = Hex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
    const std::vector<uint8_t> iv(16, 0x00);
    ASSERT_TRUE(exchange.m_cryptParam.setKey(key.data(), key.size()));
    ASSERT_TRUE(exchange.m_cryptParam.setIv(iv.data(), iv.size()));
    exchange.m_activeCryptParam = &exchange.m_cryptParam;
    // The simulator encrypts its reply with the same key and IV and sets the frame's flag to 1, so
    // the exchange has to decrypt before it splits off the status 00 from the data AA.
    sim.reply = sim::Frame(sim::Sm4Cbc(key, iv, Hex("00 AA"), true), 0x01);
    CmdSet_SModule request;
    CmdSet_SModule reply;
    request.compose(0x0D, nullptr, 0);
    reply.resetInData();
    ASSERT_EQ(exchange.sendCommand(&handle, nullptr, exchange.m_activeCryptParam, nullptr, nullptr, &request, &reply),
              0u);
    const std::vector<uint8_t>& sent = sim.received[0];
    // 8 header bytes, 16 of ciphertext and 2 of CRC: the single byte 0D is padded to one full SM4
    // block.
    ASSERT_EQ(sent.size(), 26u);
    EXPECT_EQ(sent[5], 0x01);
    // Decrypting what lies between the header and the CRC must give back the command byte alone.
    EXPECT_EQ(ToHex(sim::Sm4Cbc(key, iv, {sent.begin() + 8, sent.end() - 2}, false)), "0D");
    EXPECT_EQ(ToHex({reply.m_inData, reply.m_inData + reply.m_inDataLen}), "AA");
}

// Codes from the transport layer must not reach the caller as they are; they are converted to the
// library's own.
TEST_F(BaseAPIExExchange, TransportCodesAreConverted) {
    SimExchange exchange;
    CmdSet_SModule request;
    CmdSet_SModule reply;
    request.compose(0x0D, nullptr, 0);
    sim.transportCode = DeviceIoRet::TIMEOUT;
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &request, &reply),
              COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
    // Pins the actual code. The comparison above uses the converter on both sides and would hold
    // whatever it returned.
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &request, &reply), DEV_TIMEOUT);
    sim.transportCode = DeviceIoRet::COMMUNICATE_FAIL;
    EXPECT_EQ(exchange.sendOutput(&handle, nullptr, nullptr, nullptr, nullptr, &request), COMMUNICATE_FAIL);
    // A null handle is refused by the dispatch and converted too.
    EXPECT_EQ(exchange.sendCommand(nullptr, nullptr, nullptr, nullptr, nullptr, &request, &reply), ARGUMENTBAD);
}

// Every refusal here must come before the transport is called, which the empty `received` list
// proves at the end.
TEST_F(BaseAPIExExchange, RefusalsBeforeAnythingIsSent) {
    CmdSet_SModule request;
    CmdSet_SModule reply;
    request.compose(0x0D, nullptr, 0);
    SimExchange bare(false);
    EXPECT_EQ(bare.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &request, &reply), ARGUMENTBAD);

    SimExchange exchange;
    CmdSet_BinStream foreign;
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &foreign, &reply),
              CMDSET_UNSUPPORTED);
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, nullptr, &reply), ARGUMENTBAD);
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &request, nullptr), ARGUMENTBAD);
    // One byte more than the 102400-byte reply buffer.
    EXPECT_EQ(exchange.sendInput(&handle, nullptr, nullptr, nullptr, nullptr, &reply, 102401), ARGUMENTBAD);
    EXPECT_TRUE(sim.received.empty());
}

TEST_F(BaseAPIExExchange, ReplyFaultsReachTheCaller) {
    SimExchange exchange;
    CmdSet_SModule request;
    CmdSet_SModule reply;
    request.compose(0x0D, nullptr, 0);
    reply.resetInData();
    sim.reply = sim::Frame(Hex("00 01"), 0x00);
    // Flips one bit in the last byte of the CRC, leaving the header and payload intact.
    sim.reply.back() ^= 1;
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &request, &reply),
              RECEIVE_DATA_INVALID);
    // A correct frame again, so the false length is the only fault in the next call. The exchange
    // offers 102400 bytes and is told 102401, which it must refuse instead of reading past its
    // buffer.
    sim.reply = sim::Frame(Hex("00 01"), 0x00);
    sim.overReport = true;  // a transport claiming more than it was given room for
    EXPECT_EQ(exchange.sendCommand(&handle, nullptr, nullptr, nullptr, nullptr, &request, &reply),
              RECEIVE_DATA_INVALID);
}

// A new exchange has its key and IV buffers allocated but empty, and no crypt parameter in force
// until the caller sets m_activeCryptParam.
TEST(BaseAPIEx, FreshExchangeState) {
    SimExchange exchange;
    EXPECT_EQ(exchange.initCommunicateMutex(reinterpret_cast<const uint8_t*>("dev"), 3), 0u);
    EXPECT_NE(exchange.m_cryptParam.m_key, nullptr);
    EXPECT_NE(exchange.m_cryptParam.m_iv, nullptr);
    EXPECT_EQ(exchange.m_cryptParam.m_keyLen, 0u);
    EXPECT_EQ(exchange.m_cryptParam.m_ivLen, 0u);
    EXPECT_EQ(exchange.m_activeCryptParam, nullptr);
    EXPECT_EQ(exchange.m_feature, nullptr);
    EXPECT_NE(exchange.protocal(), nullptr);
    // 128 bytes is the longest key accepted. A refused key must leave the stored length at 0, not
    // half set.
    std::vector<uint8_t> tooLong(129, 1);
    EXPECT_FALSE(exchange.m_cryptParam.setKey(tooLong.data(), tooLong.size()));
    EXPECT_EQ(exchange.m_cryptParam.m_keyLen, 0u);
    EXPECT_TRUE(exchange.m_cryptParam.setKey(tooLong.data(), 128));
    exchange.m_cryptParam.clear();
    EXPECT_EQ(exchange.m_cryptParam.m_keyLen, 0u);
    // clear() must wipe the key bytes as well as the length, and keep the buffer, which is read
    // here.
    EXPECT_EQ(exchange.m_cryptParam.m_key[0], 0);
}

}  // namespace
