// The device cores of the HID devices: for every COS type the factory
// selects one for, the exchange and the family classes of the bundle.
#include <gtest/gtest.h>

#include <typeinfo>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDEWallet.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDLegacyKey.h"
#include "APIs/DevAPI/DevAPI_HIDMOCFPModule.h"
#include "APIs/DevAPI/DevAPI_ModuleKey.h"
#include "APIs/DevAPI/wallets/DevAPI_HIDEWallet.h"
#include "APIs/FPAPI/FPAPI_HIDMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_Key.h"
#include "APIs/FPAPI/FPAPI_ModuleKey.h"
#include "APIs/TestAPI/TestAPI_HIDFPModule.h"
#include "APIs/YAVLAPI/YAVLAPI_HIDMOCFPModule.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CoreTypes.h"
#include "Cores/HIDYAVLMOCFPModulePureCore.h"

namespace {

// One expected bundle. A null type pointer stands for a slot that has to be empty, so the same
// EXPECT_EQ checks both a present and an absent family.
struct Row {
    _COSAPI_COSTYPE cosType;
    const std::type_info* dev;
    const std::type_info* fp;
    const std::type_info* test;
    const std::type_info* yavl;
    uint8_t trailingOverride;  // 1: the exchange never reads the trailing report
};

TEST(HidCores, EveryCOSTypeGetsItsFamilies) {
    const auto* moc = Type<DevAPI_HIDMOCFPModule>();
    const auto* mocPure = Type<DevAPI_HIDMOCFPModulePure>();
    const auto* fpMoc = Type<FPAPI_HIDMOCFPModule>();
    const auto* test = Type<TestAPI_HIDFPModule>();
    std::vector<Row> rows;
    // These eleven COS types share one bundle without a YAVL family. Type 136 below differs from
    // them in that slot alone.
    for (_COSAPI_COSTYPE t : {24, 36, 48, 51, 53, 58, 61, 66, 71, 111, 112}) rows.push_back({t, moc, fpMoc, test, nullptr, 0});
    rows.push_back({45, mocPure, nullptr, nullptr, nullptr, 0});
    rows.push_back({131, mocPure, nullptr, nullptr, nullptr, 0});
    rows.push_back({136, moc, fpMoc, test, Type<YAVLAPI_HIDMOCFPModule>(), 0});
    // The override belongs to the COS type and not to the device class: types 7 and 40 get the
    // same DevAPI_HIDKey, yet theirs is 0.
    rows.push_back({41, Type<DevAPI_HIDKey>(), nullptr, nullptr, nullptr, 1});
    rows.push_back({70, Type<DevAPI_HIDLegacyKey>(), nullptr, nullptr, nullptr, 0});
    rows.push_back({7, Type<DevAPI_HIDKey>(), Type<FPAPI_Key>(), nullptr, nullptr, 0});
    rows.push_back({40, Type<DevAPI_HIDKey>(), Type<FPAPI_Key>(), nullptr, nullptr, 0});
    rows.push_back({16, Type<DevAPI_ModuleKey>(), Type<FPAPI_ModuleKey>(), nullptr, nullptr, 0});
    for (const Row& row : rows) {
        COSInstance* instance = nullptr;
        // Asserted because the next line dereferences the instance. The streamed type number tells
        // which row failed, as the loop carries no other trace.
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &instance), OK) << row.cosType;
        // The fields checked below belong to the concrete exchange, so the base pointer has to be
        // cast down. The cast would also accept a class derived from BaseAPIEx_HIDKey, while the
        // family checks compare with one named type.
        auto* exchange = dynamic_cast<BaseAPIEx_HIDKey*>(instance->baseAPI());
        ASSERT_NE(exchange, nullptr) << row.cosType;
        EXPECT_EQ(exchange->m_overrideTrailingRead, row.trailingOverride) << row.cosType;
        EXPECT_EQ(exchange->m_trailingReadValue, 0) << row.cosType;
        EXPECT_EQ(TypeOf(instance->devAPI()), row.dev) << row.cosType;
        EXPECT_EQ(TypeOf(instance->fpAPI()), row.fp) << row.cosType;
        EXPECT_EQ(TypeOf(instance->testAPI()), row.test) << row.cosType;
        EXPECT_EQ(TypeOf(instance->yavlAPI()), row.yavl) << row.cosType;
        EXPECT_EQ(instance->authAPI(), nullptr);
        EXPECT_EQ(instance->skfAPI(), nullptr);
        EXPECT_EQ(instance->readerAPI(), nullptr);
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

// No COS type selects it; it still builds its bundle when asked.
TEST(HidCores, TheAuthenticatorPureCoreHasNoFingerprintFamily) {
    // This core is a local of the test and goes to assembleInstance by address, which skips the
    // choice by COS type. Ownership stays here, so releasing the instance must leave the core
    // alone.
    HIDYAVLMOCFPModulePureCore core(0);
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::assembleInstance(&core, &instance), OK);
    EXPECT_NE(dynamic_cast<BaseAPIEx_HIDKey*>(instance->baseAPI()), nullptr);
    EXPECT_EQ(TypeOf(instance->devAPI()), Type<DevAPI_HIDMOCFPModulePure>());
    // The same pure device class comes with a test family here, whereas types 45 and 131 in the
    // table above get it without one.
    EXPECT_EQ(TypeOf(instance->testAPI()), Type<TestAPI_HIDFPModule>());
    EXPECT_EQ(instance->fpAPI(), nullptr);
    EXPECT_EQ(instance->yavlAPI(), nullptr);
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

// The module classes of the HID transport without set-up offer no device
// information, for any mask.
TEST(HidCores, ThePureModuleClassAnswersNoInformation) {
    // Both device objects below are built on the address of this one exchange. Declared first, it
    // is destroyed last and outlives them.
    BaseAPIEx_HIDKey exchange;
    DevAPI_HIDMOCFPModulePure pure(&exchange);
    // The mask starts at 1 so that the 0 expected afterwards proves the call wrote it.
    uint32_t mask = 1;
    ASSERT_EQ(pure.getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info{};
    // An empty mask and two single bits get the same answer, and the null handles do not change
    // it. Both bits are in the mask that the full class reports below, so the refusal comes from
    // the class and not from unknown bits.
    for (uint32_t asked : {0u, 0x8u, 0x10u}) EXPECT_EQ(pure.getDeviceInfo(nullptr, nullptr, asked, &info), NOT_SUPPORTED);
    EXPECT_EQ(pure.toLoader(nullptr, nullptr, 0, 0, COS_TARGET_FPMODULE), NOT_SUPPORTED);
    DevAPI_HIDMOCFPModule full(&exchange, 24);
    // The mask still holds the 0 of the pure class here, so the value below must come from this
    // call. 0x169818 has bits 3, 4, 11, 12, 15, 17, 18 and 20 set.
    ASSERT_EQ(full.getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0x169818u);
    // The pure class answers NOT_SUPPORTED to a call of this shape. The full class answers
    // ARGUMENTBAD, which shows that it judges the arguments.
    EXPECT_EQ(full.toLoader(nullptr, nullptr, 0, 0, 2), ARGUMENTBAD);
}

// The e-wallets' core: their own exchange, plain at first on channel D0,
// and device management alone; the e-wallet family slot stays empty.
TEST(HidCores, TheEWalletCoreBundlesItsExchangeAndDeviceManagement) {
    // Both COS types must give the same bundle, so the checks in the loop do not depend on which
    // one is asked for.
    for (_COSAPI_COSTYPE cosType : {0u, 1u}) {
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cosType, &instance), OK) << cosType;
        auto* exchange = dynamic_cast<BaseAPIEx_HIDEWallet*>(instance->baseAPI());
        ASSERT_NE(exchange, nullptr) << cosType;
        EXPECT_EQ(exchange->m_overrideTrailingRead, 0);
        EXPECT_EQ(exchange->plainChannel(), BaseAPIEx_HIDEWallet::kFirstPlainChannel);
        EXPECT_EQ(exchange->m_activeCryptParam, nullptr);
        EXPECT_EQ(TypeOf(instance->devAPI()), Type<DevAPI_HIDEWallet>()) << cosType;
        uint32_t mask = 1;
        EXPECT_EQ(instance->devAPI()->getSupportedDevInfo(&mask), OK);
        EXPECT_EQ(mask, 0u);
        EXPECT_EQ(instance->eWalletAPI(), nullptr);
        EXPECT_EQ(instance->fpAPI(), nullptr);
        EXPECT_EQ(instance->authAPI(), nullptr);
        EXPECT_EQ(instance->skfAPI(), nullptr);
        EXPECT_EQ(instance->testAPI(), nullptr);
        EXPECT_EQ(instance->spiAPI(), nullptr);
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

// Without an exchange or a private block the session key is not touched.
TEST(HidCores, TheEWalletSessionKeyChecksItsObjectsFirst) {
    // The exchange is null, and the missing exchange has to win over any other complaint: a
    // 32-byte key and a null key of length 0 both give BASEAPI_INVALID, not an argument error.
    DevAPI_HIDEWallet orphan(nullptr);
    const uint8_t key[32] = {};
    EXPECT_EQ(orphan.setCommCryptKey(nullptr, nullptr, key, sizeof key), BASEAPI_INVALID);
    EXPECT_EQ(orphan.setCommCryptKey(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    // The null output buffer here and the zero length given to initdevice below are likewise not
    // what gets reported.
    size_t outLength = 0;
    EXPECT_EQ(orphan.sendCommand(nullptr, nullptr, key, sizeof key, nullptr, &outLength), BASEAPI_INVALID);
    EXPECT_EQ(orphan.initdevice(nullptr, nullptr, key, 0), BASEAPI_INVALID);
}

}  // namespace
