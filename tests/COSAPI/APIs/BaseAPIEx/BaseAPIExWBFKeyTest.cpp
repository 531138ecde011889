// The vendor-tag exchange and the mock-SPI exchange through the real
// vendor-class transport and libusb, against emulated devices that read and
// answer the frames on the far side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_USBMockSPI.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/BaseAPIEx/CascadeConfig.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "COSAPI/Protocols/TestBytes.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_PureBinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_Simplest.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTypeCommon80 = 106;
constexpr uint32_t kTypeMockSpi = 93;
constexpr uint8_t kBulkIn = 0x81;

// Built by index: GCC 12 warns falsely about a vector insert here at -O2.
Bytes Trvx(uint8_t kind, const Bytes& body) {
    Bytes frame(7 + body.size());
    const uint8_t head[7] = {'T', 'R', 'V', 'X', kind, static_cast<uint8_t>(body.size() >> 8),
                             static_cast<uint8_t>(body.size())};
    for (size_t i = 0; i < 7; ++i) frame[i] = head[i];
    for (size_t i = 0; i < body.size(); ++i) frame[7 + i] = body[i];
    return frame;
}

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The pause after a command, in the rows that show when it is taken: a
// command without it stays under it however crowded the machine.
constexpr unsigned long kPauseMs = 2000;
constexpr std::chrono::milliseconds kPause{kPauseMs};

// One emulated device on the vendor-class transport; answers are set per test.
class VendorTagExchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()); }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DeviceIoRet::OK);
        }
    }

    // On a bus of the case's own: nothing an earlier case left owed on the
    // path is waited for or dropped before the case's first command.
    usbsim::Device& Plug(uint32_t type, uint16_t product) {
        usbsim::Device& device =
            testbed.AddDevice(usbsim::DeviceDescription::VendorBulk(0x7e4b, product, usbsim::FreshBus(), 2));
        DeviceIoEnumRecord record{};
        record.devType = type;
        std::snprintf(record.path, sizeof record.path, "%s", device.PathName(0).c_str());
        EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
        return device;
    }

    // Every OUT transfer is answered with the IN transfers answer() gives.
    static void AnswerWith(usbsim::Device& device, std::function<std::vector<Bytes>(const Bytes&)> answer) {
        device.SetOutHandler([answer](usbsim::Device& dev, uint8_t, const Bytes& data) {
            for (const Bytes& piece : answer(data)) dev.QueueIn(kBulkIn, piece);
            return usbsim::OutResult::Accept();
        });
    }

    static std::vector<Bytes> OutData(const usbsim::Device& device) {
        std::vector<Bytes> out;
        for (const auto& record : device.OutTransfers()) out.push_back(record.data);
        return out;
    }

    usbsim::Testbed testbed;
    DeviceIoHandle* handle = nullptr;
    _cosDeviceContext settings = [] {
        _cosDeviceContext s{};
        s.timeoutValid = 1;
        s.timeout = 500;
        return s;
    }();
};

TEST_F(VendorTagExchange, AModuleCommandInOnePiece) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    AnswerWith(device, [](const Bytes&) { return std::vector<Bytes>{Trvx(0xC0, sim::Frame({0x00, 0x12, 0x34}, 0))}; });
    BaseAPIEx_WBFKey exchange;
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    CmdSet_SModule reply;
    ASSERT_EQ(request.compose(0x0D, nullptr, 0), OK);
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x12, 0x34}));
    ASSERT_EQ(device.OutTransfers().size(), 1u);
    EXPECT_EQ(ToHex(device.OutTransfers()[0].data), "54 52 56 58 C0 00 0B EF 01 FF FF 00 00 00 01 0D DB E5");
}

TEST_F(VendorTagExchange, ThePauseFollowsSuccessOnly) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    Bytes answer = Trvx(0xC0, sim::Frame({0x00}, 0));
    AnswerWith(device, [&answer](const Bytes&) { return std::vector<Bytes>{answer}; });
    BaseAPIEx_WBFKey exchange(kPauseMs);
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    CmdSet_SModule reply;
    ASSERT_EQ(request.compose(0x01, nullptr, 0), OK);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_GE(Since(start), kPause);

    answer.back() ^= 0xFF;  // a broken CRC
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply),
              RECEIVE_DATA_INVALID);
    EXPECT_LT(Since(start), kPause);
}

TEST_F(VendorTagExchange, HalvesRunAsSeparateTransportCalls) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    BaseAPIEx_WBFKey exchange;
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    ASSERT_EQ(request.compose(0x0F, nullptr, 0), OK);
    ASSERT_EQ(exchange.sendOutput(handle, &settings, nullptr, nullptr, &param, &request), OK);
    ASSERT_EQ(device.OutTransfers().size(), 1u);
    EXPECT_EQ(device.WaitingInTransfers(kBulkIn), 0u);  // nothing was read

    device.QueueIn(kBulkIn, Trvx(0xC0, sim::Frame({0x00, 0x99}, 0)));
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(exchange.sendInput(handle, &settings, nullptr, nullptr, &param, &reply), OK);
    EXPECT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(device.OutTransfers().size(), 1u);  // nothing was written
}

TEST_F(VendorTagExchange, TransportFailuresComeBackConverted) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    BaseAPIEx_WBFKey exchange(kPauseMs);
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    CmdSet_SModule reply;
    ASSERT_EQ(request.compose(0x01, nullptr, 0), OK);
    settings.timeout = 50;
    // Silence: the read times out.
    EXPECT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply),
              COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
    // A stalled write.
    device.SetOutHandler([](usbsim::Device&, uint8_t, const Bytes&) { return usbsim::OutResult::Stall(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange.sendOutput(handle, &settings, nullptr, nullptr, &param, &request),
              COSCommon_DeviceIoRetConvert(DeviceIoRet::COMMUNICATE_FAIL));
    EXPECT_LT(Since(start), kPause);  // no pause after a failure
}

// An APDU whose frame is 130 bytes long: a body of 123 bytes.
Bytes LongApduFrameBody(CmdSet_UKeyEx* apdu, Bytes* data) {
    data->assign(116, 0);
    for (size_t i = 0; i < data->size(); ++i) (*data)[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(apdu->compose(0x80, 0x50, 0x01, 0x02, data->data(), data->size()), OK);
    Bytes body(7 + data->size());
    const uint8_t head[7] = {0x80, 0x50, 0x01, 0x02, 0x00, 0x00, 0x74};
    for (size_t i = 0; i < 7; ++i) body[i] = head[i];
    for (size_t i = 0; i < data->size(); ++i) body[7 + i] = (*data)[i];
    return body;
}

TEST_F(VendorTagExchange, CascadeCommandGoesInChunksAndTheAnswerIsJoined) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    int outs = 0;
    AnswerWith(device, [&outs](const Bytes&) {
        // The device answers after the last chunk, in two pieces.
        if (++outs < 3) return std::vector<Bytes>{};
        return std::vector<Bytes>{Hex("54 52 56 58 C1 00 02 AA BB"), Hex("54 52 56 58 C0 00 02 90 00")};
    });
    BaseAPIEx_WBFKey exchange(50);
    exchange.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    CmdSet_UKeyEx request;
    Bytes data;
    const Bytes body = LongApduFrameBody(&request, &data);
    ASSERT_EQ(body.size(), 123u);
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), OK);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_GE(Since(start), 100ms);  // a pause after the send half and after the receive half
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0xAA, 0xBB}));
    const std::vector<Bytes> chunks = OutData(device);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], Trvx(0xC1, Bytes(body.begin(), body.begin() + 53)));
    EXPECT_EQ(chunks[1], Trvx(0xC1, Bytes(body.begin() + 53, body.begin() + 106)));
    EXPECT_EQ(chunks[2], Trvx(0xC0, Bytes(body.begin() + 106, body.end())));
}

TEST_F(VendorTagExchange, CascadeAnswersThatDoNotFitAreRefused) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    BaseAPIEx_WBFKey exchange;
    exchange.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), OK);
    const struct {
        const char* name;
        std::vector<Bytes> pieces;
        uint32_t expected;
    } cases[] = {
        {"not a chunk", {Hex("58 58 58 58 C0 00 02 90 00")}, RECEIVE_DATA_INVALID},
        {"shorter than a chunk head", {Hex("54 52 56 58 C0 00")}, RECEIVE_DATA_INVALID},
        {"empty read", {Bytes{}}, ARGUMENTBAD},
        // A device that keeps sending more-chunks is not read without end.
        {"endless", {Trvx(0xC1, Bytes(60000, 1)), Trvx(0xC1, Bytes(60000, 2))}, BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        device.ClearIn(kBulkIn);
        for (const Bytes& piece : c.pieces) device.QueueIn(kBulkIn, piece);
        EXPECT_EQ(exchange.sendInput(handle, &settings, nullptr, nullptr, &param, &reply), c.expected) << c.name;
    }
}

// Each read of a cascade answer keeps the caller's time-out for itself: a
// key that sends its chunks 100 ms apart, past the caller's 2 s in all, is
// read whole; the next command then gets its own answer. Each chunk comes
// far inside its read's limit, where a held-up key still sends it.
TEST_F(VendorTagExchange, ACascadeAnswerIsReadWholeWhateverItTakesInAll) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    BaseAPIEx_WBFKey exchange;
    exchange.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), OK);
    constexpr int kChunks = 30;
    constexpr auto kChunkGap = 100ms;
    settings.timeout = 2000;
    for (int i = 1; i <= kChunks; ++i) device.QueueIn(kBulkIn, Trvx(0xC1, Bytes{0xAA}), kChunkGap * i);
    device.QueueIn(kBulkIn, Trvx(0xC0, Hex("90 00")), kChunkGap * (kChunks + 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange.sendInput(handle, &settings, nullptr, nullptr, &param, &reply), OK)
        << "after " << Since(start).count() << " ms";
    // The reads waited for the last chunk, 3.1 s after the first was asked for.
    EXPECT_GE(Since(start), kChunkGap * (kChunks + 1) - 50ms);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Bytes(kChunks, 0xAA));

    AnswerWith(device, [](const Bytes&) { return std::vector<Bytes>{Hex("54 52 56 58 C0 00 03 01 90 00")}; });
    CmdSet_UKeyEx request;
    const uint8_t one = 0x01;
    ASSERT_EQ(request.compose(0x80, 0x50, 0x01, 0x02, &one, 1), OK);
    ASSERT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply), OK);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Bytes{0x01});
}

std::vector<Bytes> Joined(std::initializer_list<std::vector<Bytes>> runs) {
    std::vector<Bytes> all;
    for (const std::vector<Bytes>& run : runs) all.insert(all.end(), run.begin(), run.end());
    return all;
}

// A chunk without a body adds nothing, so the bound on the joined size never
// ends a run of them: at most 16 are read in a row, and a chunk with a body
// starts the count again. A refused answer leaves the rest owed, so the next
// command still gets its own answer.
TEST_F(VendorTagExchange, CascadeChunksWithoutABodyAreReadOnlyAFewInARow) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    AnswerWith(device, [](const Bytes&) { return std::vector<Bytes>{Hex("54 52 56 58 C0 00 03 01 90 00")}; });
    BaseAPIEx_WBFKey exchange;
    exchange.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    CmdSet_UKeyEx request;
    const uint8_t one = 0x01;
    ASSERT_EQ(request.compose(0x80, 0x50, 0x01, 0x02, &one, 1), OK);
    CmdSet_UKeyEx reply;
    const auto empties = [](int count) { return std::vector<Bytes>(count, Trvx(0xC1, {})); };
    const Bytes last = Trvx(0xC0, Hex("90 00"));
    const struct {
        const char* name;
        std::vector<Bytes> pieces;
        std::chrono::milliseconds gap;  // between the device's chunks
        uint32_t expected;
        int reads;   // chunks the answer takes
        Bytes data;  // of a joined answer
    } cases[] = {
        {"the longest runs, split by bodies",
         Joined({empties(16), {Trvx(0xC1, {0xAA})}, empties(16), {Trvx(0xC1, {0xBB}), last}}), 0ms, OK, 35,
         {0xAA, 0xBB}},
        {"a run before the only body", Joined({empties(16), {Trvx(0xC0, Hex("CC 90 00"))}}), 0ms, OK, 17, {0xCC}},
        {"one past the longest run", Joined({{Trvx(0xC1, {0xAA})}, empties(17), {last}}), 0ms,
         RECEIVE_DATA_INVALID, 18, {}},
        // Still sending when refused: the 20 chunks left and the last are
        // dropped by the next command within the record's window and trail
        // (2 s), which leaves a crowded machine some 90 ms a read.
        {"a device that only sends empty chunks", Joined({empties(17 + 20), {last}}), 5ms, RECEIVE_DATA_INVALID, 17,
         {}},
    };
    ASSERT_EQ(settings.timeout, 500u);
    for (const auto& c : cases) {
        ASSERT_EQ(reply.resetInData(), OK);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            device.QueueIn(kBulkIn, c.pieces[i], c.gap * static_cast<int>(i + 1));
        }
        const int servedBefore = device.Counters().inServed;
        EXPECT_EQ(exchange.sendInput(handle, &settings, nullptr, nullptr, &param, &reply), c.expected) << c.name;
        EXPECT_EQ(device.Counters().inServed - servedBefore, c.reads) << c.name;
        if (c.expected == OK) {
            EXPECT_EQ(reply.m_sw, 0x9000) << c.name;
            EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), c.data) << c.name;
        }

        // What the device still sends of a refused answer is dropped first.
        ASSERT_EQ(reply.resetInData(), OK);
        ASSERT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply), OK) << c.name;
        EXPECT_EQ(reply.m_sw, 0x9000) << c.name;
        EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Bytes{0x01}) << c.name;
    }
}

TEST_F(VendorTagExchange, ACascadeWriteStopsAtTheFirstFailedChunk) {
    usbsim::Device& device = Plug(kTypeCommon80, 0x1055);
    int outs = 0;
    device.SetOutHandler([&outs](usbsim::Device&, uint8_t, const Bytes&) {
        return ++outs == 1 ? usbsim::OutResult::Accept() : usbsim::OutResult::Stall();
    });
    BaseAPIEx_WBFKey exchange;
    exchange.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    CmdSet_UKeyEx request;
    Bytes data;
    const Bytes body = LongApduFrameBody(&request, &data);
    EXPECT_EQ(exchange.sendOutput(handle, &settings, nullptr, nullptr, &param, &request),
              COSCommon_DeviceIoRetConvert(DeviceIoRet::COMMUNICATE_FAIL));
    const std::vector<Bytes> seen = OutData(device);
    // The first chunk, then the second (tried once more by the transport);
    // the third never goes.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], Trvx(0xC1, Bytes(body.begin() + 53, body.begin() + 106)));
    EXPECT_EQ(seen[2], seen[1]);

    // A frame without the vendor-tag head cannot be cut without losing bytes.
    CmdSet_PureBinStream pure;
    const Bytes raw = Hex("01 02 03 04 05 06 07 08");
    ASSERT_EQ(pure.compose(raw.data(), raw.size()), OK);
    EXPECT_EQ(exchange.sendOutput(handle, &settings, nullptr, nullptr, &param, &pure), ARGUMENTBAD);
}

TEST(VendorTagExchangeObject, WithoutADeviceArgumentsAreChecked) {
    BaseAPIEx_WBFKey exchange;
    ProtocalParam_WBFKey param;
    CmdSet_SModule reply;
    EXPECT_EQ(exchange.sendCommand(nullptr, nullptr, nullptr, nullptr, &param, nullptr, &reply), ARGUMENTBAD);
    CmdSet_SModule request;
    ASSERT_EQ(request.compose(0x01, nullptr, 0), OK);
    EXPECT_EQ(exchange.sendCommand(nullptr, nullptr, nullptr, nullptr, nullptr, &request, &reply), ARGUMENTBAD);
    // No device handle: the transport refuses.
    EXPECT_EQ(exchange.sendCommand(nullptr, nullptr, nullptr, nullptr, &param, &request, &reply),
              COSCommon_DeviceIoRetConvert(DeviceIoRet::ARGUMENTBAD));
    EXPECT_FALSE(exchange.m_cascade);
    EXPECT_EQ(exchange.m_postCommandSleep, 0u);
    EXPECT_EQ(exchange.m_cascadeConfig.m_chunkSize, 53u);
}

// ------------------------------------------------------------------ mock SPI

TEST_F(VendorTagExchange, MockSpiWritesAndReadsInTwoCalls) {
    usbsim::Device& device = Plug(kTypeMockSpi, 0x0f16);
    BaseAPIEx_USBMockSPI exchange;
    ProtocalParam_USBMockSPI param;
    CmdSet_Simplest request;
    ASSERT_EQ(request.compose(0xA2, static_cast<uint16_t>(64)), OK);
    ASSERT_EQ(exchange.sendOutput(handle, &settings, nullptr, nullptr, &param, &request), OK);
    ASSERT_EQ(device.OutTransfers().size(), 1u);
    EXPECT_EQ(ToHex(device.OutTransfers()[0].data), "A2 00 40");
    EXPECT_EQ(device.WaitingInTransfers(kBulkIn), 0u);

    device.QueueIn(kBulkIn, {0x00, 0x5A});
    CmdSet_Simplest reply;
    ASSERT_EQ(reply.resetInData(), OK);
    ASSERT_EQ(exchange.sendInput(handle, &settings, nullptr, nullptr, &param, &reply), OK);
    EXPECT_EQ(reply.m_status, 0x00);
    ASSERT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(reply.m_inData[0], 0x5A);

    EXPECT_EQ(exchange.sendCommand(handle, &settings, nullptr, nullptr, &param, &request, &reply), NOT_SUPPORTED);
    settings.timeout = 50;
    EXPECT_EQ(exchange.sendInput(handle, &settings, nullptr, nullptr, &param, &reply),
              COSCommon_DeviceIoRetConvert(DeviceIoRet::TIMEOUT));
    EXPECT_EQ(exchange.sendOutput(handle, &settings, nullptr, nullptr, &param, nullptr), ARGUMENTBAD);
    EXPECT_EQ(exchange.sendInput(handle, &settings, nullptr, nullptr, &param, nullptr), ARGUMENTBAD);
}

TEST(CascadeChunks, FramesAreCutIntoChunksOfAtMost53BodyBytes) {
    CascadeConfig config;
    Bytes frame = Trvx(0xC0, Bytes(123, 0));
    for (size_t i = 7; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
    std::vector<Bytes> chunks;
    ASSERT_EQ(config.init_cascade_data(frame.data(), frame.size(), &chunks), OK);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], Trvx(0xC1, Bytes(frame.begin() + 7, frame.begin() + 60)));
    EXPECT_EQ(chunks[1], Trvx(0xC1, Bytes(frame.begin() + 60, frame.begin() + 113)));
    EXPECT_EQ(chunks[2], Trvx(0xC0, Bytes(frame.begin() + 113, frame.end())));
    EXPECT_EQ(chunks[2].size(), 7u + 17u);

    const Bytes empty = Trvx(0xC0, {});
    ASSERT_EQ(config.init_cascade_data(empty.data(), empty.size(), &chunks), OK);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(ToHex(chunks[0]), "54 52 56 58 C0 00 00");

    // Exactly 53 body bytes go as one last chunk.
    const Bytes one = Trvx(0xC0, Bytes(53, 7));
    ASSERT_EQ(config.init_cascade_data(one.data(), one.size(), &chunks), OK);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], Trvx(0xC0, Bytes(53, 7)));

    EXPECT_EQ(config.init_cascade_data(frame.data(), 6, &chunks), ARGUMENTBAD);
    EXPECT_EQ(config.init_cascade_data(nullptr, 7, &chunks), ARGUMENTBAD);
}

}  // namespace
