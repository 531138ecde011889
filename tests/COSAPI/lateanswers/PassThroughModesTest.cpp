// A caller may split one pass-through module command of the vendor-class
// module (COS type 202) in two: a write-only call (mode 1), which sends the
// frame and reads nothing, then a read-only call (mode 2), which takes the
// answer. The write-only call answers RECEIVE_DATA_INVALID, since no reply
// was read to unwrap, and leaves the answer owed; once the read-only call
// has taken it, nothing is owed any more, and the next ordinary command
// only drops what already waits (one short read), not a quiet of the
// caller's time-out. Through the library interface and the real
// vendor-class transport, against the simulated module on the emulated bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "COSAPI.h"
#include "COSCommon.h"
#include "DeviceIo/OwedAnswers.h"
#include "sim/module/ModuleConfig.h"
#include "sim/module/ModuleEngine.h"
#include "sim/module/usb/UsbModule.h"
#include "sim/usb/FreshBus.h"
#include "sim/usb/UsbSimTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr _COSAPI_COSTYPE kModuleCOSType = 202;
constexpr uint64_t kCallerTimeoutMs = 300;

// A module frame the caller heads (sync, address, flag 0, a payload of one
// byte: the command code), without its CRC.
Bytes HeadedFrame(uint8_t code) { return {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, code}; }

class PassThroughModes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.InMockEnvironment());
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = kModuleCOSType;
        std::snprintf(element.devName, sizeof element.devName, "%s", usb.pathName().c_str());
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), OK);
    }
    void TearDown() override {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
    }

    // The module command code as a pass-through frame in the given mode;
    // the reply is the answer's frame without its CRC.
    uint32_t send(uint32_t mode, uint8_t code, Bytes* reply) {
        _cosDeviceContext settings{};
        settings.mode = mode;
        settings.timeoutValid = 1;
        settings.timeout = kCallerTimeoutMs;
        const Bytes frame = HeadedFrame(code);
        uint8_t out[1024];
        size_t outLen = sizeof out;
        const uint32_t rc = COSAPI_SendCommand(ctx, &settings, frame.data(), frame.size(), out, &outLen);
        if (rc == OK) reply->assign(out, out + outLen);
        return rc;
    }
    // Whether the next command would first wait for an answer the module
    // owes (the record ends with the look).
    bool owesAnAnswer() {
        bool read = false;
        OwedAnswers::settle(usb.pathName(), [&read](unsigned int) {
            read = true;
            return OwedAnswers::Read::Quiet;
        });
        return read;
    }

    usbsim::Testbed testbed;
    modulesim::ModuleEngine engine{modulesim::ModuleConfig::kvz7081()};
    modulesim::UsbModule usb{testbed, engine, usbsim::FreshBus()};
    _COSAPIContext* ctx = nullptr;
};

TEST_F(PassThroughModes, AnAnswerTheReadOnlyCallTookIsNoLongerOwed) {
    constexpr uint32_t kWriteThenRead = 0;
    constexpr uint32_t kWriteOnly = 1;
    constexpr uint32_t kReadOnly = 2;
    Bytes version;
    Bytes product;
    ASSERT_EQ(send(kWriteThenRead, 0xA9, &version), OK);
    ASSERT_EQ(send(kWriteThenRead, 0xA7, &product), OK);
    ASSERT_NE(version, product);

    // The record: the read-only call took the answer the write-only call
    // left owed.
    Bytes reply;
    EXPECT_EQ(send(kWriteOnly, 0xA9, &reply), RECEIVE_DATA_INVALID);
    ASSERT_EQ(send(kReadOnly, 0xA9, &reply), OK);
    EXPECT_EQ(reply, version);
    EXPECT_FALSE(owesAnAnswer());

    // The wire: the next ordinary command waits for no quiet. Its reads
    // that found nothing are the short drop alone, well below the quiet an
    // owed rest costs (the caller's 300 ms, 200 ms at least).
    EXPECT_EQ(send(kWriteOnly, 0xA9, &reply), RECEIVE_DATA_INVALID);
    ASSERT_EQ(send(kReadOnly, 0xA9, &reply), OK);
    EXPECT_EQ(reply, version);
    const size_t before = usb.device().DiscardedInTimes(modulesim::UsbModule::kInEndpoint).size();
    ASSERT_EQ(send(kWriteThenRead, 0xA7, &reply), OK);
    EXPECT_EQ(reply, product);
    const std::vector<std::chrono::microseconds> stood =
        usb.device().DiscardedInTimes(modulesim::UsbModule::kInEndpoint);
    ASSERT_GT(stood.size(), before);
    for (size_t i = before; i < stood.size(); ++i) {
        EXPECT_LT(stood[i], std::chrono::milliseconds(OwedAnswers::kMinRestQuietMs)) << "read " << i - before;
    }
}

}  // namespace
