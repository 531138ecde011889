// What the module kinds of the vendor-class family do differently, one table
// row per kind, against the simulated module.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOH96FPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOH96FPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOHFPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOHFPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOSFPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOSFPModulePure.h"
#include "COSCommon.h"
#include "SimModuleLink.h"

namespace {

using modulesim::ModuleConfig;
using modulesim::ModuleMode;
using Maker = std::function<std::unique_ptr<DevAPI>(BaseAPIEx_WBFKey*)>;

// One row of expectations per module kind. The tests hold no branches on a kind's name; a
// difference between kinds is a value here. The table fills the fields by position, so a new field
// must be added to every row in the same place.
struct Kind {
    const char* name;
    // Makes the class that runs no set-up; the next maker gives the one whose initdevice talks to
    // the module.
    Maker pure;
    Maker full;
    uint32_t mask;
    uint32_t maxRecordCount;  // with the simulated module's 100 records and first index 0
    // For kinds that do not ask the module, this and the accept count are fixed values that the
    // class supplies itself.
    uint32_t pressCount;
    uint32_t acceptCount;
    bool countsAsked;     // 0xB7 sent
    bool productIdAsked;  // 0xA7 sent before set-up
    bool hasFormat;
    // Also tells whether the full class authenticates the module at set-up, and whether formatting
    // is already present in the Pure class.
    bool pureHasSessionKey;
    // Sets both sides: the simulated module is told to reply, and the device is expected to read
    // exactly once.
    bool loaderSwitchAnswered;
    bool hasSelectiveSuspend;
    uint32_t nullRawInput;  // sendCommand with a null input
};

// For Pure classes built from the exchange alone. The MOS one also takes a COS type, so its row
// uses withCOSType for both makers.
template <class T>
Maker pureOf() {
    return [](BaseAPIEx_WBFKey* e) -> std::unique_ptr<DevAPI> { return std::make_unique<T>(e); };
}

template <class T>
Maker withCOSType(_COSAPI_COSTYPE cosType) {
    return [cosType](BaseAPIEx_WBFKey* e) -> std::unique_ptr<DevAPI> { return std::make_unique<T>(e, cosType); };
}

// Built on the first call and kept for the whole run, so references to its rows stay valid. Only
// the MOC row has the 0x200000 bit in its mask (0x369818 against 0x169818) and reports the
// module's own 100 records; the other rows expect 1000 whatever the module says.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {"MOC", pureOf<DevAPI_WBFMOCFPModulePure>(), withCOSType<DevAPI_WBFMOCFPModule>(56), 0x369818, 100, 6, 6, true,
         false, true, false, false, true, BASEAPI_INVALID},
        {"MOH160", pureOf<DevAPI_WBFMOH160FPModulePure>(), withCOSType<DevAPI_WBFMOH160FPModule>(81), 0x169818, 1000,
         10, 8, false, false, false, false, true, false, BASEAPI_INVALID},
        {"MOH96", pureOf<DevAPI_WBFMOH96FPModulePure>(), withCOSType<DevAPI_WBFMOH96FPModule>(106), 0x169818, 1000, 12,
         12, false, true, false, false, true, false, BASEAPI_INVALID},
        {"MOH", pureOf<DevAPI_WBFMOHFPModulePure>(), withCOSType<DevAPI_WBFMOHFPModule>(25), 0x169818, 1000, 16, 15,
         false, false, false, false, true, false, BASEAPI_INVALID},
        {"MOS", withCOSType<DevAPI_WBFMOSFPModulePure>(62), withCOSType<DevAPI_WBFMOSFPModule>(63), 0x169818, 1000, 6,
         6, false, false, true, true, true, false, ARGUMENTBAD},
    };
    return table;
}

std::vector<uint8_t> codes(const SimModuleLink& link) {
    std::vector<uint8_t> out;
    // The cast is needed because engine() is called on a const reference here; the links passed in
    // are not const objects themselves.
    for (const auto& c : const_cast<SimModuleLink&>(link).engine().received()) out.push_back(c.code);
    return out;
}

// Each test runs once per row, with the row's index as parameter. Devices are made inside the
// tests as locals, so they are gone before TearDown releases the exchange they point to.
class WBFModuleMembers : public ::testing::TestWithParam<size_t> {
protected:
    const Kind& kind() const { return kinds()[GetParam()]; }

    void SetUp() override {
        ModuleConfig config = ModuleConfig::kvz7081();
        // The match-on-host modules answer their loader switch.
        config.replyToLoaderSwitch = kind().loaderSwitchAnswered;
        link_ = std::make_unique<SimModuleLink>(std::move(config));
        ASSERT_TRUE(link_->install());
        handle_ = link_->connect();
        ASSERT_NE(handle_, nullptr);
        exchange_ = std::make_unique<BaseAPIEx_WBFKey>();
    }

    void TearDown() override {
        exchange_.reset();
        link_.reset();
    }

    std::unique_ptr<SimModuleLink> link_;
    DeviceIoHandle* handle_ = nullptr;
    std::unique_ptr<BaseAPIEx_WBFKey> exchange_;
};

TEST_P(WBFModuleMembers, InformationOfTheKind) {
    auto dev = kind().pure(exchange_.get());
    uint32_t mask = 0;
    ASSERT_EQ(dev->getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, kind().mask);

    _COSAPI_DevInfo info{};
    ASSERT_EQ(dev->getDeviceInfo(handle_, nullptr, 0x1800, &info), OK);
    EXPECT_EQ(info.maxRecordCount, kind().maxRecordCount);
    EXPECT_EQ(info.startEnrollIndex, 0u);
    // The information command is still sent and checked.
    EXPECT_EQ(codes(*link_), (std::vector<uint8_t>{0xA1}));

    link_->engine().clearReceived();
    ASSERT_EQ(dev->getDeviceInfo(handle_, nullptr, 0x20000, &info), OK);
    EXPECT_EQ(info.enrollPressCount, kind().pressCount);
    EXPECT_EQ(info.enrollAcceptCount, kind().acceptCount);
    // An empty list means that the counts were filled in without sending any command.
    EXPECT_EQ(codes(*link_), kind().countsAsked ? std::vector<uint8_t>{0xB7} : std::vector<uint8_t>{});

    link_->engine().clearReceived();
    ASSERT_EQ(dev->getDeviceInfo(handle_, nullptr, 0x40000, &info), OK);
    // No set-up has run, so a kind that does not ask at this point reports 0xFFFF.
    EXPECT_EQ(info.productId, kind().productIdAsked ? 0x7081u : 0xFFFFu);

    // Picks a bit the kind lacks. For 0x169818 the bit 0x200000 is missing and is used itself; the
    // MOC mask contains it, so 0x2000 is tried instead.
    EXPECT_EQ(dev->getDeviceInfo(handle_, nullptr, 0x200000 & ~kind().mask ? 0x200000 : 0x2000, &info), NOT_SUPPORTED);
}

// A method that a class does not offer answers NOT_SUPPORTED. For MOC, formatting comes only with
// the full class; MOS has it in both.
TEST_P(WBFModuleMembers, SlotsOfThePureAndTheFullClass) {
    auto pure = kind().pure(exchange_.get());
    auto full = kind().full(exchange_.get());
    uint8_t key[16] = {};
    const uint32_t absent = NOT_SUPPORTED;

    EXPECT_EQ(pure->formatDevice(handle_, nullptr, 0, nullptr, 0),
              kind().hasFormat && kind().pureHasSessionKey ? OK : absent);
    EXPECT_EQ(full->formatDevice(handle_, nullptr, 0, nullptr, 0), kind().hasFormat ? OK : absent);
    // Without set-up no session key is taken, but the slot is there.
    EXPECT_EQ(pure->setCommCryptKey(handle_, nullptr, key, sizeof key), kind().pureHasSessionKey ? OK : absent);
    EXPECT_EQ(full->setCommCryptKey(handle_, nullptr, key, sizeof key), OK);
    EXPECT_EQ(pure->setUSBSelectiveSuspend(handle_, nullptr, 300), kind().hasSelectiveSuspend ? OK : absent);
    // A Pure object runs no set-up.
    const size_t writes = link_->writes;
    EXPECT_EQ(pure->initdevice(handle_, nullptr, nullptr, 0), OK);
    EXPECT_EQ(link_->writes, writes);

    const uint8_t frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x0D};
    size_t length = 0;
    EXPECT_EQ(pure->sendCommand(handle_, nullptr, nullptr, 0, nullptr, &length), kind().nullRawInput);
    // A missing length pointer gives the same code as the null input above, though that code
    // differs between kinds.
    EXPECT_EQ(pure->sendCommand(handle_, nullptr, frame, sizeof frame, nullptr, nullptr), kind().nullRawInput);
}

// The module switches in either case; the number of reads shows whether the class waited for the
// answer.
TEST_P(WBFModuleMembers, LoaderSwitch) {
    auto dev = kind().pure(exchange_.get());
    ASSERT_EQ(dev->toLoader(handle_, nullptr, 0, 0, COS_TARGET_FPMODULE), OK);
    EXPECT_EQ(link_->engine().mode(), ModuleMode::Loader);
    EXPECT_EQ(link_->reads, kind().loaderSwitchAnswered ? 1u : 0u);
}

TEST_P(WBFModuleMembers, RefusedLoaderSwitch) {
    auto dev = kind().pure(exchange_.get());
    link_->engine().injectFault(modulesim::Fault::withStatus(0x01).on(0xFD));
    const uint32_t rc = dev->toLoader(handle_, nullptr, 0, 0, COS_TARGET_FPMODULE);
    // Only the kinds that read the answer learn of the refusal.
    if (kind().loaderSwitchAnswered) {
        EXPECT_NE(rc, OK);
    } else {
        EXPECT_EQ(rc, OK);
    }
}

TEST_P(WBFModuleMembers, SetUpOfTheFullClass) {
    auto full = kind().full(exchange_.get());
    const uint8_t name[512] = "sim-module/0";
    ASSERT_EQ(full->initdevice(handle_, nullptr, name, sizeof name), OK);
    const std::vector<uint8_t> setUp{0xA1, 0xB1};
    const std::vector<uint8_t> authenticated{0xA1, 0xB1, 0xB5, 0xB4};
    // Only the MOS row goes on to the session key (0xB5) and the signature (0xB4); the others stop
    // after the IV.
    EXPECT_EQ(codes(*link_), kind().pureHasSessionKey ? authenticated : setUp);
    EXPECT_NE(exchange_->m_feature, nullptr);
}

// The end of the range is exclusive, giving the indexes 0 to 4. A new row in the table is tested
// only once this end is raised. The row names become part of the test names, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, WBFModuleMembers, ::testing::Range<size_t>(0, 5),
                         [](const ::testing::TestParamInfo<size_t>& param) { return kinds()[param.param].name; });

}  // namespace
