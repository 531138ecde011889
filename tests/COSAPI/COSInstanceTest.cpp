/*
 * Checks how a core hands out its exchange object and API families, and how COSFactory gathers
 * them into a COSInstance and releases them again. The families obtained from one core share one
 * exchange, and the bundle owns both once assembly succeeds. The fakes log each destruction by
 * name, so the expected lists prove the order of deletion as well as its completeness. Failures
 * must delete what was already obtained, clear the output pointer and pass on the code of the step
 * that failed.
 */
#include "COSInstance.h"

#include <gtest/gtest.h>

#include "COSFactory.h"
#include "FakeFamilies.h"

namespace {

using fakes::destroyed;
using fakes::FakeCore;
using fakes::FakeExchange;
using fakes::FakeFamily;
using fakes::FakeSKFAPI;

// The settings, counters and destruction log of the fakes are static and outlive a test. They are
// reset on both sides, so that a getter told to fail in one test cannot fail in the next.
class COSInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { fakes::reset(); }
    void TearDown() override { fakes::reset(); }
};

template <class Family>
FakeExchange* exchangeOf(Family* family) {
    // An unchecked downcast: it is valid only for families that the fake core made as FakeFamily
    // of the same type.
    return static_cast<FakeFamily<Family>*>(family)->exchange;
}

// SKFAPI has a fake class of its own. Overload resolution prefers this plain function to the
// template, which would cast to the wrong type.
FakeExchange* exchangeOf(SKFAPI* family) { return static_cast<FakeSKFAPI*>(family)->exchange; }

TEST_F(COSInstanceTest, CoreCreatesTheExchangeOnceAndSharesIt) {
    FakeCore core(202);
    BaseAPIEx* first = nullptr;
    BaseAPIEx* second = nullptr;
    ASSERT_EQ(core.getBaseAPI(&first), OK);
    ASSERT_EQ(core.getBaseAPI(&second), OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(FakeExchange::created, 1);
    EXPECT_EQ(core.getBaseAPI(nullptr), ARGUMENTBAD);

    FPAPI* fp = nullptr;
    TestAPI* test = nullptr;
    ASSERT_EQ(core.getFPAPI(&fp), OK);
    ASSERT_EQ(core.getTestAPI(&test), OK);
    EXPECT_EQ(exchangeOf(fp), first);
    EXPECT_EQ(exchangeOf(test), first);
    EXPECT_EQ(FakeExchange::created, 1);

    // The core deletes none of what it handed out.
    delete fp;
    delete test;
    delete first;
}

TEST_F(COSInstanceTest, DefaultGettersYieldNull) {
    FakeCore core(202);
    // A non-null marker that must not be dereferenced. It shows that the default getter writes
    // null itself, and that it does so without deleting the old value.
    SKFAPI* skf = reinterpret_cast<SKFAPI*>(0x8);
    EXPECT_EQ(core.getSKFAPI(&skf), OK);
    EXPECT_EQ(skf, nullptr);
    EXPECT_EQ(core.getSKFAPI(nullptr), ARGUMENTBAD);

    void* any = &core;
    EXPECT_EQ(core.getNullAPI(&any), OK);
    EXPECT_EQ(any, nullptr);
    EXPECT_EQ(core.getNullAPI(nullptr), ARGUMENTBAD);
    // Getters that yield null must not create the exchange as a side effect.
    EXPECT_EQ(FakeExchange::created, 0);
}

TEST_F(COSInstanceTest, FamilyGetterWithoutExchangeClearsItsOutput) {
    FakeCore::config.exchangeFails = true;
    FakeCore core(202);
    // The getter deletes the object that the pointer already holds, even though it then fails for
    // lack of an exchange. A caller must therefore pass null or an object it is ready to lose; an
    // uninitialised pointer would be deleted too.
    FPAPI* fp = new FakeFamily<FPAPI>(nullptr, "earlier");
    EXPECT_EQ(core.getFPAPI(&fp), HOST_MEMORY);
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(destroyed(), std::vector<std::string>{"earlier"});
    EXPECT_EQ(core.getFPAPI(nullptr), ARGUMENTBAD);
}

TEST_F(COSInstanceTest, AssembledBundleHoldsEveryFamilyAndDeletesExchangeFirst) {
    FakeCore::config.allFamilies = true;
    FakeCore core(202);
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::assembleInstance(&core, &instance), OK);
    ASSERT_NE(instance, nullptr);
    BaseAPIEx* base = instance->baseAPI();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(exchangeOf(instance->eWalletAPI()), base);
    EXPECT_EQ(exchangeOf(instance->fpAPI()), base);
    EXPECT_EQ(exchangeOf(instance->authAPI()), base);
    // Device management is cast by hand because its fake is FakeDevAPI; exchangeOf would pick the
    // template and cast to FakeFamily.
    EXPECT_EQ(static_cast<fakes::FakeDevAPI*>(instance->devAPI())->exchange, base);
    EXPECT_EQ(exchangeOf(instance->skfAPI()), base);
    EXPECT_EQ(exchangeOf(instance->diskAPI()), base);
    EXPECT_EQ(exchangeOf(instance->testAPI()), base);
    EXPECT_EQ(exchangeOf(instance->readerAPI()), base);
    EXPECT_EQ(exchangeOf(instance->wjetAPI()), base);
    EXPECT_EQ(exchangeOf(instance->taxAPI()), base);
    EXPECT_EQ(exchangeOf(instance->printerAPI()), base);
    EXPECT_EQ(exchangeOf(instance->yavlAPI()), base);
    EXPECT_EQ(exchangeOf(instance->spiAPI()), base);
    EXPECT_EQ(FakeExchange::created, 1);

    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    // The exchange goes first, so the families are destroyed while their exchange pointer is
    // already dangling, and their destructors must not use it. The name "core" is absent because
    // assembleInstance leaves the core to its caller, here a local that is still alive.
    const std::vector<std::string> order = {"base",   "dev",  "ewallet", "fp",  "auth",    "skf",  "disk",
                                            "test",   "reader", "wjet",  "tax", "printer", "yavl", "spi"};
    EXPECT_EQ(destroyed(), order);
}

TEST_F(COSInstanceTest, FailedAssemblyDeletesWhatWasObtained) {
    FakeCore::config.allFamilies = true;
    // The failing getter comes after the one for disk, so six families exist by then, and none of
    // those from reader to spi may appear in the log.
    FakeCore::config.testGetterFails = true;
    FakeCore core(202);
    COSInstance* instance = reinterpret_cast<COSInstance*>(0x8);
    EXPECT_EQ(COSFactory::assembleInstance(&core, &instance), DEV_BUSY);
    EXPECT_EQ(instance, nullptr);
    // Families before the failing one, device management first, then the exchange.
    const std::vector<std::string> order = {"dev", "ewallet", "fp", "auth", "skf", "disk", "base"};
    EXPECT_EQ(destroyed(), order);
}

TEST_F(COSInstanceTest, FailedExchangeMakesNothing) {
    // The exchange is needed before any family, so its failure ends the assembly with its own code
    // and an empty destruction log.
    FakeCore::config.exchangeFails = true;
    FakeCore core(202);
    COSInstance* instance = nullptr;
    EXPECT_EQ(COSFactory::assembleInstance(&core, &instance), HOST_MEMORY);
    EXPECT_EQ(instance, nullptr);
    EXPECT_TRUE(destroyed().empty());
    EXPECT_EQ(COSFactory::assembleInstance(nullptr, &instance), ARGUMENTBAD);
    EXPECT_EQ(COSFactory::assembleInstance(&core, nullptr), ARGUMENTBAD);
}

TEST_F(COSInstanceTest, FactoryBuildsBundleThroughRegisteredCoreAndDropsTheCore) {
    // Makes the factory find FakeCore for COS type 202; it has to stay in scope until
    // getCOSInstance has been called.
    fakes::FakeCoreRegistration registration(202);
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 202, &instance), OK);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(FakeCore::lastCOSType, 202u);
    // Here the factory created the core itself and deletes it before returning, so the bundle must
    // stay usable without it.
    EXPECT_EQ(destroyed(), std::vector<std::string>{"core"});
    EXPECT_NE(instance->fpAPI(), nullptr);
    EXPECT_NE(instance->devAPI(), nullptr);
    EXPECT_NE(instance->testAPI(), nullptr);
    // A getter that succeeds with null does not stop the assembly. Users of a bundle have to
    // expect null for families that the core does not offer.
    EXPECT_EQ(instance->authAPI(), nullptr);
    EXPECT_EQ(instance->eWalletAPI(), nullptr);
    EXPECT_EQ(instance->spiAPI(), nullptr);
    COSFactory::releaseCOSInstance(instance);
}

TEST_F(COSInstanceTest, FactoryFailuresClearTheOutput) {
    COSInstance* instance = reinterpret_cast<COSInstance*>(0x8);
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 2, &instance), NOT_SUPPORTED);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 2, nullptr), ARGUMENTBAD);

    fakes::FakeCoreRegistration registration(202);
    FakeCore::config.testGetterFails = true;
    instance = reinterpret_cast<COSInstance*>(0x8);
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 202, &instance), DEV_BUSY);
    EXPECT_EQ(instance, nullptr);
    // The two families made before the failing test getter go first, then the exchange, and the
    // core last.
    EXPECT_EQ(destroyed(), (std::vector<std::string>{"dev", "fp", "base", "core"}));
    EXPECT_EQ(COSFactory::releaseCOSInstance(nullptr), OK);
}

}  // namespace

namespace {

// A core with the optional second constructor argument.
class ArgumentCore : public fakes::FakeCore {
public:
    explicit ArgumentCore(_COSAPI_COSTYPE cosType) : FakeCore(cosType) {}
    // Sets given as well, because sleepMs alone cannot tell an explicit argument of 0 from the
    // constructor without one.
    ArgumentCore(_COSAPI_COSTYPE cosType, unsigned long sleepMs) : FakeCore(cosType), sleepMs(sleepMs), given(true) {}
    unsigned long sleepMs = 0;
    bool given = false;
};

TEST_F(COSInstanceTest, MakeCorePassesTheArgumentOnlyWhenTheSelectionHasOne) {
    for (_COSAPI_COSTYPE cosType : {172u, 56u, 178u}) {
        SCOPED_TRACE(cosType);
        const CoreSelection* selection = COSFactory::findCoreSelection(cosType);
        ASSERT_NE(selection, nullptr);
        CommonCore* core = COSFactory::makeCore<ArgumentCore>(*selection);
        auto* made = dynamic_cast<ArgumentCore*>(core);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->cosType(), cosType);
        EXPECT_EQ(made->given, selection->hasArg);
        // The selection for 172 carries the argument 10. The other two must end with 0, whether or
        // not they carry an argument, which the check of given above settles.
        EXPECT_EQ(made->sleepMs, cosType == 172 ? 10u : 0u);
        delete core;
    }
    // A core without the second constructor is made with the COS type alone.
    CommonCore* plain = COSFactory::makeCore<FakeCore>(*COSFactory::findCoreSelection(172));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->cosType(), 172u);
    delete plain;
}

}  // namespace
