// The frame traces of the serial module exchange, read back from the system
// log. Traces show frame headers and the sync hunt; the
// payloads, which may carry keys, PINs or templates, are blanked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "DeviceIo/DeviceIo.h"
#include "sim/module/tty/ScriptedLine.h"
#include "sim/tty/FreshPort.h"
#include "sim/tty/TtyTestbed.h"
#include "support/SyslogCapture.h"

namespace {

using modulesim::Bytes;

bool anyContains(const std::vector<m7081test::SyslogRecord>& records, const std::string& text) {
    for (const m7081test::SyslogRecord& record : records) {
        if (record.raw.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(SerialFPModuleTrace, TracesShowHeadersAndTheHuntButNoPayload) {
    if (const std::string why = m7081test::SyslogCaptureUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // The capture starts while the process has one thread: the testbed and
    // the module come up inside it.
    std::vector<m7081test::SyslogRecord> records;
    ASSERT_TRUE(m7081test::CaptureSyslog([&] {
        simtty::TtyTestbed testbed;
        ASSERT_TRUE(simtty::TtyTestbed::inMockEnvironment());
        // A port of the case's own: nothing an earlier case left owed on it.
        simtty::TtyPort* line = testbed.addUsbSerialPort(simtty::FreshUsbPortName());
        ASSERT_NE(line, nullptr);
        _cosDeviceContext settings{};
        settings.serialSettings = {57600, 0, 3, 0, 0};
        settings.timeoutValid = 1;
        settings.timeout = 1000;
        DeviceIoEnumRecord record{};
        record.devType = 20;
        std::strcpy(record.path, line->devNode().c_str());
        DeviceIoHandle* handle = nullptr;
        ASSERT_EQ(DeviceIo_Connect_Ex(&record, &settings, &handle), 0u);

        // Secrets both ways: a request carrying c0ffee5ec2e7, a reply cafebabe1234.
        const Bytes secret = {0xC0, 0xFF, 0xEE, 0x5E, 0xC2, 0xE7};
        CmdSet_SModule request;
        ASSERT_EQ(request.compose(0x31, secret.data(), secret.size()), OK);
        CmdSet_SModule reply;
        ASSERT_EQ(reply.resetInData(), OK);
        modulesim::ScriptedLine module(*line);
        module.start({modulesim::concat({0x00, 0x5A},
                                        modulesim::lineReply(0x00, {0xCA, 0xFE, 0xBA, 0xBE, 0x12, 0x34}))});
        BaseAPIEx_SerialFPModule exchange;
        RecvParser_SModule parser;
        g_COSAPI_LibConfigure = 1;
        const uint32_t rc = exchange.sendCommand(handle, &settings, nullptr, nullptr, nullptr, &request, &reply, &parser);
        g_COSAPI_LibConfigure = 0;
        EXPECT_EQ(rc, OK);
        module.finish();
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), 0u);
    }, &records));

    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(anyContains(records, "wrapCmd return"));
    EXPECT_TRUE(anyContains(records, "sendBuffer"));
    EXPECT_TRUE(anyContains(records, "ef01ffff00000007"));  // the request's header
    EXPECT_TRUE(anyContains(records, "sync byte error, retry, retry_count = 2/1024"));
    EXPECT_TRUE(anyContains(records, "recvBuffer3"));
    EXPECT_TRUE(anyContains(records, "unwrapCmd return"));
    EXPECT_FALSE(anyContains(records, "c0ffee5ec2e7"));
    EXPECT_FALSE(anyContains(records, "cafebabe1234"));
}

}  // namespace
