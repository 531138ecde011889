// The cores of the vendor-class match-on-host and image-only modules: which
// exchange, pause, fingerprint class and device-management class the factory
// bundles for each of their COS types.
#include <gtest/gtest.h>

#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOH160FPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOH96FPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOHFPModule.h"
#include "APIs/DevAPI/DevAPI_WBFMOSFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH160FPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOH96FPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOSFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "Cores/WBFMOH96FPModuleCore.h"
#include "Cores/WBFMOHFPModuleCore.h"

namespace {

// One value for each pair of fingerprint and device classes. A further module class needs a value
// here, a case in classesMatch and a row in the bundle table.
enum class Kind { MOH160, MOH96, MOH, MOS };

// True only if both objects are of the classes that belong to the kind. A dynamic_cast of a null
// pointer gives null, so an empty slot counts as a mismatch and needs no check of its own.
bool classesMatch(Kind kind, FPAPI* fp, DevAPI* dev) {
    switch (kind) {
        case Kind::MOH160:
            return dynamic_cast<FPAPI_WBFMOH160FPModule*>(fp) && dynamic_cast<DevAPI_WBFMOH160FPModule*>(dev);
        case Kind::MOH96:
            return dynamic_cast<FPAPI_WBFMOH96FPModule*>(fp) && dynamic_cast<DevAPI_WBFMOH96FPModule*>(dev);
        case Kind::MOH:
            return dynamic_cast<FPAPI_WBFMOHFPModule*>(fp) && dynamic_cast<DevAPI_WBFMOHFPModule*>(dev);
        case Kind::MOS:
            return dynamic_cast<FPAPI_WBFMOSFPModule*>(fp) && dynamic_cast<DevAPI_WBFMOSFPModule*>(dev);
    }
    // Reached only by a value outside the four enumerators. There is no default case in the
    // switch, so a compiler can warn when a new enumerator is left out.
    return false;
}

struct Row {
    Kind kind;
    const char* core;
    std::vector<_COSAPI_COSTYPE> cosTypes;
};

TEST(ImageModuleCores, EveryCOSTypeGetsItsBundle) {
    // The table lists 39 COS types, 14, 5, 12 and 8 for the four cores, and no type stands in two
    // rows.
    const Row rows[] = {
        {Kind::MOH160, "WBFMOH160FPModuleCore", {81, 86, 88, 93, 95, 118, 121, 123, 125, 161, 171, 191, 201, 208}},
        {Kind::MOH96, "WBFMOH96FPModuleCore", {106, 109, 114, 186, 197}},
        {Kind::MOH, "WBFMOHFPModuleCore", {25, 37, 54, 55, 64, 67, 83, 90, 105, 129, 138, 166}},
        {Kind::MOS, "WBFMOSFPModuleCore", {63, 74, 75, 77, 97, 99, 101, 162}},
    };
    for (const Row& row : rows) {
        for (const _COSAPI_COSTYPE cosType : row.cosTypes) {
            // The checks below print no COS type themselves; the trace adds it to each failure
            // message.
            SCOPED_TRACE(cosType);
            // The selection is looked up before the instance is built, so a type mapped to the
            // wrong core fails by the core's name and not just by the classes that come out.
            const CoreSelection* selection = COSFactory::findCoreSelection(cosType);
            ASSERT_NE(selection, nullptr);
            // Compares the characters of the two names; EXPECT_EQ on two char pointers would
            // compare their addresses.
            EXPECT_STREQ(COSFactory::coreName(selection->kind), row.core);
            COSInstance* instance = nullptr;
            ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cosType, &instance), OK);
            ASSERT_NE(instance, nullptr);
            auto* exchange = dynamic_cast<BaseAPIEx_WBFKey*>(instance->baseAPI());
            ASSERT_NE(exchange, nullptr);
            EXPECT_FALSE(exchange->m_cascade);
            EXPECT_TRUE(classesMatch(row.kind, instance->fpAPI(), instance->devAPI()));
            EXPECT_NE(dynamic_cast<TestAPI_WBFFPModule*>(instance->testAPI()), nullptr);
            EXPECT_EQ(instance->eWalletAPI(), nullptr);
            EXPECT_EQ(instance->authAPI(), nullptr);
            EXPECT_EQ(instance->skfAPI(), nullptr);
            EXPECT_EQ(instance->diskAPI(), nullptr);
            EXPECT_EQ(instance->readerAPI(), nullptr);
            EXPECT_EQ(instance->yavlAPI(), nullptr);
            EXPECT_EQ(instance->spiAPI(), nullptr);
            EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
        }
    }
}

TEST(ImageModuleCores, PostCommandPauseOfEachCOSType) {
    // All five MOH96 types are here, with one type of each other core: 81 for MOH160, 25 for MOH
    // and 63 for MOS. Only 186 and 197 pause after a command, for 32 and 10.
    const struct {
        _COSAPI_COSTYPE cosType;
        uint64_t sleepMs;
    } cases[] = {{106, 0}, {109, 0}, {114, 0}, {186, 32}, {197, 10}, {81, 0}, {25, 0}, {63, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cosType);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cosType, &instance), OK);
        // The static_cast checks nothing at run time. It relies on the bundle test above, which
        // covers all eight of these types and shows that their exchange is a BaseAPIEx_WBFKey.
        EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(instance->baseAPI())->m_postCommandSleep, c.sleepMs);
        COSFactory::releaseCOSInstance(instance);
    }
    // Asks the core itself, built without the factory, so the pause of type 106 is also checked at
    // its source.
    EXPECT_EQ(WBFMOH96FPModuleCore(106).sleepMs(), 0u);
}

TEST(ImageModuleCores, ModuleOptionByteOfEachCOSType) {
    // All five types belong to the MOH row of the bundle table. Type 25 is the one with option 0,
    // so a core that gave every type the same byte would fail.
    const struct {
        _COSAPI_COSTYPE cosType;
        uint8_t option;
    } cases[] = {{25, 0}, {37, 1}, {54, 1}, {105, 1}, {166, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cosType);
        CommonCore* core = nullptr;
        ASSERT_EQ(COSFactory::getCommonCore(c.cosType, &core), OK);
        // getCommonCore hands out a raw pointer that the caller has to delete. It gets its owner
        // before the next ASSERT, which may leave the test early.
        std::unique_ptr<CommonCore> owned(core);
        // The option is read through the concrete core class; the cast also shows that the factory
        // chose that class for the type.
        auto* moh = dynamic_cast<WBFMOHFPModuleCore*>(core);
        ASSERT_NE(moh, nullptr);
        EXPECT_EQ(moh->option(), c.option);
    }
}

TEST(ImageModuleCores, GettersRefuseANullOut) {
    // One COS type for each of the four cores: 81 is MOH160, 106 is MOH96, 25 is MOH and 63 is
    // MOS.
    for (const _COSAPI_COSTYPE cosType : {81, 106, 25, 63}) {
        SCOPED_TRACE(cosType);
        CommonCore* raw = nullptr;
        ASSERT_EQ(COSFactory::getCommonCore(cosType, &raw), OK);
        std::unique_ptr<CommonCore> core(raw);
        EXPECT_EQ(core->getUserBaseAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getFPAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getDevAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getTestAPI(nullptr), ARGUMENTBAD);
    }
}

}  // namespace
