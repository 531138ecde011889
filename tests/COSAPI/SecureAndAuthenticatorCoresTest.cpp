// The cores of the secure module and of the modules with the authenticator
// extras: which exchange, pause and families the factory bundles for their
// COS types, and the cores no COS type selects.
#include <gtest/gtest.h>

#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModulePure.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCSecureFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH160FPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "APIs/YAVLAPI/YAVLAPI_WBFMOH160FPModule.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "Cores/WBFMOCSecureFPModuleCore.h"
#include "Cores/WBFYAVLMOCFPModulePureCore.h"
#include "Cores/WBFYAVLMOH160FPModuleCore.h"
#include "Cores/WBFYAVLMOH160FPModulePureCore.h"

namespace {

// The expected fingerprint class of a bundle; None stands for a null family pointer, not for a
// class.
enum class FP { None, Plain, Secure, MOH160 };
enum class Dev { MOC, MOCPure, MOH160, MOH160Pure };

// What one COS type or one core must produce: the fingerprint and device classes, whether the
// authenticator extras are present, and the post-command pause its exchange holds.
struct Row {
    _COSAPI_COSTYPE cosType;
    FP fp;
    Dev dev;
    bool yavl;
    uint64_t sleepMs;
};

// Shared by the factory test and the test of cores built by hand. A failed ASSERT here leaves only
// this helper, so the caller still goes on to release the instance.
void expectBundle(COSInstance* instance, const Row& row) {
    auto* exchange = dynamic_cast<BaseAPIEx_WBFKey*>(instance->baseAPI());
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(exchange->m_postCommandSleep, row.sleepMs);
    EXPECT_FALSE(exchange->m_cascade);
    switch (row.fp) {
        case FP::None:
            EXPECT_EQ(instance->fpAPI(), nullptr);
            break;
        case FP::Plain:
            EXPECT_NE(dynamic_cast<FPAPI_WBFMOCFPModule*>(instance->fpAPI()), nullptr);
            // The data class also passes the cast to the plain class, as the vendor module test
            // shows, so the plain case has to rule it out explicitly.
            EXPECT_EQ(dynamic_cast<FPAPI_WBFMOCDataFPModule*>(instance->fpAPI()), nullptr);
            break;
        case FP::Secure:
            EXPECT_NE(dynamic_cast<FPAPI_WBFMOCSecureFPModule*>(instance->fpAPI()), nullptr);
            break;
        case FP::MOH160:
            EXPECT_NE(dynamic_cast<FPAPI_WBFMOH160FPModule*>(instance->fpAPI()), nullptr);
            break;
    }
    switch (row.dev) {
        case Dev::MOC:
            EXPECT_NE(dynamic_cast<DevAPI_WBFMOCFPModule*>(instance->devAPI()), nullptr);
            break;
        case Dev::MOCPure:
            EXPECT_NE(dynamic_cast<DevAPI_WBFMOCFPModulePure*>(instance->devAPI()), nullptr);
            // A dynamic_cast also succeeds for derived classes, so the first check alone would not
            // tell the pure class from a fuller one built on it.
            EXPECT_EQ(dynamic_cast<DevAPI_WBFMOCFPModule*>(instance->devAPI()), nullptr);
            break;
        case Dev::MOH160:
            EXPECT_NE(dynamic_cast<DevAPI_WBFMOH160FPModule*>(instance->devAPI()), nullptr);
            break;
        case Dev::MOH160Pure:
            EXPECT_NE(dynamic_cast<DevAPI_WBFMOH160FPModulePure*>(instance->devAPI()), nullptr);
            break;
    }
    EXPECT_NE(dynamic_cast<TestAPI_WBFFPModule*>(instance->testAPI()), nullptr);
    // The cast alone would let an unexpected object of another class pass when yavl is false,
    // since it gives null there too; the next check closes that gap by comparing the pointer
    // itself.
    EXPECT_EQ(dynamic_cast<YAVLAPI_WBFMOH160FPModule*>(instance->yavlAPI()) != nullptr, row.yavl);
    EXPECT_EQ(instance->yavlAPI() != nullptr, row.yavl);
    EXPECT_EQ(instance->eWalletAPI(), nullptr);
    EXPECT_EQ(instance->authAPI(), nullptr);
    EXPECT_EQ(instance->skfAPI(), nullptr);
    EXPECT_EQ(instance->diskAPI(), nullptr);
    EXPECT_EQ(instance->readerAPI(), nullptr);
    EXPECT_EQ(instance->wjetAPI(), nullptr);
    EXPECT_EQ(instance->taxAPI(), nullptr);
    EXPECT_EQ(instance->printerAPI(), nullptr);
    EXPECT_EQ(instance->spiAPI(), nullptr);
}

TEST(SecureAndAuthenticatorCores, BundlesOfTheFactory) {
    // The secure types 205 and 206 are the ones with a 10 ms pause. 133 and 134 differ in more
    // than the fingerprint family: 133 has it together with the full device class, 134 has
    // neither.
    const Row rows[] = {
        {205, FP::Secure, Dev::MOC, false, 10},
        {206, FP::Secure, Dev::MOC, false, 10},
        {132, FP::Plain, Dev::MOC, true, 0},
        {165, FP::Plain, Dev::MOC, true, 0},
        {133, FP::MOH160, Dev::MOH160, true, 0},
        {134, FP::None, Dev::MOH160Pure, true, 0},
    };
    for (const Row& row : rows) {
        // The helper's messages do not name the COS type, so the trace adds it to each failure
        // reported inside this pass.
        SCOPED_TRACE(row.cosType);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &instance), OK);
        ASSERT_NE(instance, nullptr);
        expectBundle(instance, row);
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

TEST(SecureAndAuthenticatorCores, CoresBuiltDirectly) {
    // Keeps a core next to the bundle expected from it. The unique_ptr owns the core, so
    // assembleInstance is only lent a raw pointer.
    struct Made {
        std::unique_ptr<CommonCore> core;
        Row row;
    };
    Made made[4];
    // Built with one argument, the secure core pauses 0 ms, whereas the factory's 205 above has
    // 10: the pause comes from the constructor argument, not from the COS type.
    made[0] = {std::make_unique<WBFMOCSecureFPModuleCore>(205), {205, FP::Secure, Dev::MOC, false, 0}};
    // The number 132 does not decide the bundle, the core class does: here it gives no fingerprint
    // family and the pure device class, while the factory's 132 gives the plain fingerprint class
    // and the full device class.
    made[1] = {std::make_unique<WBFYAVLMOCFPModulePureCore>(132), {132, FP::None, Dev::MOCPure, true, 0}};
    made[2] = {std::make_unique<WBFYAVLMOH160FPModulePureCore>(134), {134, FP::None, Dev::MOH160Pure, true, 0}};
    made[3] = {std::make_unique<WBFYAVLMOH160FPModuleCore>(133), {133, FP::MOH160, Dev::MOH160, true, 0}};
    for (Made& m : made) {
        SCOPED_TRACE(m.row.cosType);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::assembleInstance(m.core.get(), &instance), OK);
        expectBundle(instance, m.row);
        COSFactory::releaseCOSInstance(instance);
    }
}

TEST(SecureAndAuthenticatorCores, GettersRefuseANullOut) {
    WBFMOCSecureFPModuleCore secure(205, 10);
    WBFYAVLMOCFPModulePureCore pure(0);
    WBFYAVLMOH160FPModulePureCore mohPure(134);
    WBFYAVLMOH160FPModuleCore moh(133);
    // The casts give the list one element type; four different pointer types would not deduce an
    // initializer_list.
    for (CommonCore* core : {static_cast<CommonCore*>(&secure), static_cast<CommonCore*>(&pure),
                             static_cast<CommonCore*>(&mohPure), static_cast<CommonCore*>(&moh)}) {
        EXPECT_EQ(core->getUserBaseAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getFPAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getDevAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getTestAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getYAVLAPI(nullptr), ARGUMENTBAD);
    }
    // The secure core has no authenticator extras.
    YAVLAPI* yavl = reinterpret_cast<YAVLAPI*>(0x1);
    // The pointer starts at a non-null marker that is never dereferenced, so the null found
    // afterwards must have been written by the getter. A missing family is thus reported as OK
    // with null, not as an error.
    EXPECT_EQ(secure.getYAVLAPI(&yavl), OK);
    EXPECT_EQ(yavl, nullptr);
}

}  // namespace
