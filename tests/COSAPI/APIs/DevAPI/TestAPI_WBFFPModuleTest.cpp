// The self-test family of the vendor-class USB modules against the simulated
// module: the commands it sends and the feature gate of the validity check.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSCommon.h"
#include "SimModuleLink.h"
#include "sim/module/ModuleFrame.h"

namespace {

using modulesim::Bytes;
using modulesim::ModuleConfig;

// Each test gets its own simulated module, connection and exchange, so received commands and the
// feature state do not carry over.
class TestAPIWBFFPModule : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = std::make_unique<SimModuleLink>(ModuleConfig::kvz7081());
        ASSERT_TRUE(link_->install());
        handle_ = link_->connect();
        ASSERT_NE(handle_, nullptr);
        exchange_ = std::make_unique<BaseAPIEx_WBFKey>();
        test_ = std::make_unique<TestAPI_WBFFPModule>(exchange_.get());
    }

    void TearDown() override {
        // test_ holds a raw pointer to the exchange and goes first; link_ goes last because its
        // destructor closes handle_.
        test_.reset();
        exchange_.reset();
        link_.reset();
    }

    // Needs at least one received command, as back() on an empty list is undefined.
    modulesim::ReceivedCommand last() { return link_->engine().received().back(); }

    std::unique_ptr<SimModuleLink> link_;
    DeviceIoHandle* handle_ = nullptr;
    std::unique_ptr<BaseAPIEx_WBFKey> exchange_;
    std::unique_ptr<TestAPI_WBFFPModule> test_;
};

TEST_F(TestAPIWBFFPModule, CipherSelfTestsSendTheirSelector) {
    struct Case {
        uint8_t selector;
        uint8_t data;
    };
    // Selectors 1 and 0x80 both send data byte 01, and selector 0 sends 02. The return value is
    // left unchecked because only the command that went out matters here.
    for (const Case& c : {Case{1, 0x01}, Case{0x80, 0x01}, Case{0, 0x02}}) {
        test_->testSM4(handle_, nullptr, c.selector);
        EXPECT_EQ(last().code, 0xFE);
        EXPECT_EQ(last().data, (Bytes{c.data}));
    }
    uint64_t length = 0;
    test_->testSM2(handle_, nullptr, nullptr, &length);
    EXPECT_EQ(last().code, 0xFE);
    EXPECT_EQ(last().data, (Bytes{0x00}));
    EXPECT_EQ(test_->testSM2(handle_, nullptr, nullptr, nullptr), ARGUMENTBAD);
}

TEST_F(TestAPIWBFFPModule, SM2SelfTestResultFollowsTheBufferRules) {
    // A module that answers its self-test with eight result bytes.
    link_->answerOverride = [](const Bytes&) {
        // The leading 0x00 is not part of the result; testSM2 hands out only the eight bytes
        // behind it.
        return std::optional<Bytes>(modulesim::ModuleFrame::build({0x00, 1, 2, 3, 4, 5, 6, 7, 8}, false));
    };
    uint64_t length = 0;
    // A null buffer asks for the size and succeeds with the length set to 8.
    ASSERT_EQ(test_->testSM2(handle_, nullptr, nullptr, &length), OK);
    EXPECT_EQ(length, 8u);
    uint8_t out[8];
    uint64_t small = 7;
    // A capacity of 7 is refused and left at 7; it is not replaced by the 8 bytes needed.
    EXPECT_EQ(test_->testSM2(handle_, nullptr, out, &small), BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 7u);
    length = sizeof out;
    ASSERT_EQ(test_->testSM2(handle_, nullptr, out, &length), OK);
    EXPECT_EQ(Bytes(out, out + length), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(TestAPIWBFFPModule, ValidityCheckOnlyWithItsFeature) {
    // No device class has been set up on this exchange yet, so the check is refused before
    // anything is written.
    EXPECT_EQ(test_->checkDeviceValid(handle_, nullptr), NOT_SUPPORTED);
    EXPECT_EQ(link_->writes, 0u);

    // test_ and dev share nothing but the exchange, so it is initdevice on that exchange that
    // opens the gate for test_.
    DevAPI_WBFMOCFPModule dev(exchange_.get(), 202);
    const uint8_t name[512] = "sim-module/0";
    ASSERT_EQ(dev.initdevice(handle_, nullptr, name, sizeof name), OK);
    ASSERT_TRUE(dev.feature()->feature3);
    test_->checkDeviceValid(handle_, nullptr);
    EXPECT_EQ(last().code, 0x08);
    EXPECT_TRUE(last().data.empty());
}

TEST_F(TestAPIWBFFPModule, MissingExchange) {
    TestAPI_WBFFPModule orphan(nullptr);
    uint64_t length = 0;
    EXPECT_EQ(orphan.testSM4(handle_, nullptr, 1), BASEAPI_INVALID);
    EXPECT_EQ(orphan.testSM2(handle_, nullptr, nullptr, &length), BASEAPI_INVALID);
    EXPECT_EQ(orphan.checkDeviceValid(handle_, nullptr), BASEAPI_INVALID);
    // Answers NOT_SUPPORTED even without an exchange, unlike the calls above, which report the
    // missing exchange.
    EXPECT_EQ(orphan.writeIndexFile(handle_, nullptr, 0, 0, nullptr), NOT_SUPPORTED);
}

}  // namespace
