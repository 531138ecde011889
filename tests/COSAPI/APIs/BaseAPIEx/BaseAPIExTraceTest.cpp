// The frame traces of the vendor-tag exchange, read back from the system-log
// socket. The device is a transport of the test's own, added as
// a user device type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "COSAPI/Protocols/SimModuleFrame.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet_SModule.h"
#include "support/SyslogCapture.h"

namespace {

constexpr uint32_t kTraceType = 0x3A01;

// A module that answers every command with status 00 and four secret bytes.
uint32_t FakeConnect(const char*, const _cosDeviceContext*, void** transport) {
    static int token;
    *transport = &token;
    return 0;
}
uint32_t FakeDisConnect(void*, const _deviceContext*) { return 0; }
uint32_t FakeSendCmd(void*, const _deviceContext*, const unsigned char*, uint32_t, unsigned char* out,
                     uint32_t* outLen) {
    std::vector<uint8_t> reply{'T', 'R', 'V', 'X', 0xC0};
    const std::vector<uint8_t> frame = sim::Frame({0x00, 0xC0, 0xFF, 0xEE, 0x11}, 0x00);
    reply.push_back(0);
    reply.push_back(static_cast<uint8_t>(frame.size()));
    reply.insert(reply.end(), frame.begin(), frame.end());
    std::memcpy(out, reply.data(), reply.size());
    *outLen = static_cast<uint32_t>(reply.size());
    return 0;
}

TEST(VendorTagTrace, LinesOnlyWhileTheSwitchIsOnWithDataBlanked) {
    if (const std::string why = m7081test::SyslogCaptureUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const DevFuncList list{nullptr, FakeConnect, FakeDisConnect, FakeSendCmd, nullptr};
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kTraceType, &list), 0u);
    DeviceIoEnumRecord record{};
    record.devType = kTraceType;
    DeviceIoHandle* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), 0u);

    // One command with the trace switch off and one with it on; the records
    // of each, one a line, separated by a line of its own.
    BaseAPIEx_WBFKey exchange;
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    const uint8_t secret[] = {0xDE, 0xAD, 0xBE, 0xEF};
    request.compose(0x0D, secret, sizeof secret);
    CmdSet_SModule reply;
    reply.resetInData();
    std::string text;
    for (uint8_t on : {0, 1}) {
        std::vector<m7081test::SyslogRecord> records;
        uint32_t rc = 0;
        g_COSAPI_LibConfigure = on;
        const ::testing::AssertionResult captured = m7081test::CaptureSyslog(
            [&] { rc = exchange.sendCommand(handle, nullptr, nullptr, nullptr, &param, &request, &reply); }, &records);
        g_COSAPI_LibConfigure = 0;
        ASSERT_TRUE(captured);
        ASSERT_EQ(rc, OK);
        for (const m7081test::SyslogRecord& line : records) text += line.raw + "\n";
        text += "--\n";
    }
    DeviceIo_DisConnect_Ex(handle, nullptr);

    const size_t separator = text.find("--\n");
    ASSERT_NE(separator, std::string::npos);
    EXPECT_EQ(separator, 0u) << "records with the switch off:\n" << text.substr(0, separator);
    const std::string on = text.substr(separator + 3);
    for (const char* line : {"COSAPI[", "wrapCmd return OK", "DeviceIo_SendCmd_Ex return OK", "unwrapCmd return OK",
                             "BaseAPIEx_WBFKey.cpp:", ":sendCommand: "}) {
        EXPECT_NE(on.find(line), std::string::npos) << line << "\n" << on;
    }
    // The frames show their heads up to the command or status byte; the data
    // after it is blanked.
    EXPECT_NE(on.find("DATA[ sendBuffer ] length [ 22 ]: 54525658c0000fef01ffff000000050d000000000000\n"),
              std::string::npos)
        << on;
    EXPECT_NE(on.find("DATA[ recvBuffer ] length [ 22 ]: 54525658c0000fef01ffff0000000500000000000000\n"),
              std::string::npos)
        << on;
    EXPECT_EQ(on.find("deadbeef"), std::string::npos);
    EXPECT_EQ(on.find("c0ffee11"), std::string::npos);
}

}  // namespace
