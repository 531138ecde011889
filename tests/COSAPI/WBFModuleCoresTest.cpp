// The device cores of the vendor-class USB modules without their fingerprint
// family and of their loader: which exchange, pause and families the factory
// bundles for each COS type.
#include <gtest/gtest.h>

#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFFPLoader2.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOH96FPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOHFPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOSFPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "Cores/WBFFPLoader2Core.h"
#include "Cores/WBFMOCDataFPModulePureCore.h"
#include "Cores/WBFMOCSecureFPModulePureCore.h"

namespace {

// The expected device class of a bundle; isA maps each value to the class it stands for.
enum class Dev { MOCPure, MOH160Pure, MOH96Pure, MOHPure, MOSPure, Loader2 };

// Tells whether the object is of the expected class or one derived from it. A null object gives
// false for every value, because dynamic_cast on null yields null, so a bundle without device
// management fails the check instead of crashing.
bool isA(Dev dev, DevAPI* object) {
    switch (dev) {
        case Dev::MOCPure:
            return dynamic_cast<DevAPI_WBFMOCFPModulePure*>(object) != nullptr;
        case Dev::MOH160Pure:
            return dynamic_cast<DevAPI_WBFMOH160FPModulePure*>(object) != nullptr;
        case Dev::MOH96Pure:
            return dynamic_cast<DevAPI_WBFMOH96FPModulePure*>(object) != nullptr;
        case Dev::MOHPure:
            return dynamic_cast<DevAPI_WBFMOHFPModulePure*>(object) != nullptr;
        case Dev::MOSPure:
            return dynamic_cast<DevAPI_WBFMOSFPModulePure*>(object) != nullptr;
        case Dev::Loader2:
            return dynamic_cast<DevAPI_WBFFPLoader2*>(object) != nullptr;
    }
    // Reached only by a value outside the enumerators; each listed case returns by itself.
    return false;
}

// The expected device class, pause and presence of the self-test family for one COS type. The
// fingerprint family has no field because no row may have one.
struct Row {
    _COSAPI_COSTYPE cosType;
    Dev dev;
    uint64_t sleepMs;
    bool hasTest;
};

TEST(WBFModuleCores, BundlesOfTheFactory) {
    // The pause belongs to the COS type, not to the device class: 110, 187 and 199 share the MOH96
    // class but wait 0, 32 and 10 ms. The four loader types wait 1 ms and are the ones without a
    // self-test family.
    const Row rows[] = {
        {128, Dev::MOCPure, 0, true},    {148, Dev::MOCPure, 0, true},    {151, Dev::MOCPure, 0, true},
        {94, Dev::MOH160Pure, 0, true},  {203, Dev::MOH160Pure, 0, true}, {110, Dev::MOH96Pure, 0, true},
        {187, Dev::MOH96Pure, 32, true}, {199, Dev::MOH96Pure, 10, true}, {108, Dev::MOHPure, 0, true},
        {164, Dev::MOHPure, 0, true},    {62, Dev::MOSPure, 0, true},     {100, Dev::MOSPure, 0, true},
        {185, Dev::Loader2, 1, false},   {189, Dev::Loader2, 1, false},   {200, Dev::Loader2, 1, false},
        {204, Dev::Loader2, 1, false},
    };
    for (const Row& row : rows) {
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &instance), OK) << row.cosType;
        ASSERT_NE(instance, nullptr);
        auto* exchange = dynamic_cast<BaseAPIEx_WBFKey*>(instance->baseAPI());
        // Ends the test on a wrong exchange class, as the pause and cascade flag are read through
        // this pointer next.
        ASSERT_NE(exchange, nullptr) << row.cosType;
        EXPECT_EQ(exchange->m_postCommandSleep, row.sleepMs) << row.cosType;
        EXPECT_FALSE(exchange->m_cascade);
        EXPECT_TRUE(isA(row.dev, instance->devAPI())) << row.cosType;
        EXPECT_EQ(instance->fpAPI(), nullptr) << row.cosType;
        EXPECT_EQ(instance->authAPI(), nullptr);
        EXPECT_EQ(instance->eWalletAPI(), nullptr);
        EXPECT_EQ(instance->skfAPI(), nullptr);
        EXPECT_EQ(instance->yavlAPI(), nullptr);
        // Both outcomes are asserted, so a loader that gained a self-test family would fail just
        // as a module that lost one.
        if (row.hasTest) {
            EXPECT_NE(dynamic_cast<TestAPI_WBFFPModule*>(instance->testAPI()), nullptr) << row.cosType;
        } else {
            EXPECT_EQ(instance->testAPI(), nullptr) << row.cosType;
        }
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

TEST(WBFModuleCores, LoaderCoreHasNoFingerprintFamily) {
    // The second argument is the pause, which sleepMs gives back unchanged.
    WBFFPLoader2Core core(185, 1);
    EXPECT_EQ(core.sleepMs(), 1u);
    // A non-null marker, never dereferenced: the null expected below shows that the getter stored
    // it, and that a missing family counts as OK.
    FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
    EXPECT_EQ(core.getFPAPI(&fp), OK);
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(core.getUserBaseAPI(nullptr), ARGUMENTBAD);
    EXPECT_EQ(core.getDevAPI(nullptr), ARGUMENTBAD);
    // The one-argument form pauses not at all.
    EXPECT_EQ(WBFFPLoader2Core(185).sleepMs(), 0u);
}

// These cores are assembled by hand because the factory does not reach them: it gives 194 and 205
// cores with a fingerprint family, whereas the pure ones here must leave it null.
TEST(WBFModuleCores, CoresNoCOSTypeSelects) {
    for (int variant = 0; variant < 2; ++variant) {
        std::unique_ptr<CommonCore> core;
        if (variant == 0) {
            core = std::make_unique<WBFMOCDataFPModulePureCore>(194, 10);
        } else {
            core = std::make_unique<WBFMOCSecureFPModulePureCore>(205);
        }
        COSInstance* instance = nullptr;
        // The unique_ptr keeps ownership and frees the core at the end of each pass, after the
        // instance has been released.
        ASSERT_EQ(COSFactory::assembleInstance(core.get(), &instance), OK);
        EXPECT_NE(dynamic_cast<DevAPI_WBFMOCFPModulePure*>(instance->devAPI()), nullptr);
        EXPECT_NE(dynamic_cast<TestAPI_WBFFPModule*>(instance->testAPI()), nullptr);
        EXPECT_EQ(instance->fpAPI(), nullptr);
        // Variant 0 passes 10 to its constructor and must wait 10 ms; variant 1 leaves the
        // argument out and gets 0.
        EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(instance->baseAPI())->m_postCommandSleep, variant == 0 ? 10u : 0u);
        COSFactory::releaseCOSInstance(instance);
    }
}

}  // namespace
