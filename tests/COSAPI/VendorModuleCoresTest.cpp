// The cores of the vendor-class match-on-chip modules: which exchange and
// which fingerprint class the factory builds for their COS types, and the
// exchange's post-command pause each COS type gets.
#include <gtest/gtest.h>

#include "APIs/BaseAPIEx/BaseAPIEx_USBMockSPI.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCDataFPModule.h"
#include "APIs/FPAPI/FPAPI_WBFMOCFPModule.h"
#include "APIs/DevAPI/passthrough/DevAPI_USBMockSPI.h"
#include "APIs/SPIAPI/SPIAPI_WBFFPModule.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CommonCore.h"

namespace {

// Data is the more specific of the two: its class also passes as the plain one.
enum class FPClass { Data, Plain };

// One COS type with the fingerprint class and post-command pause expected for it; the device and
// self-test classes are the same for every case and are therefore not listed.
struct CoreCase {
    _COSAPI_COSTYPE cosType;
    FPClass fp;
    uint64_t sleepMs;
};

TEST(VendorModuleCores, FactoryBuildsTheModuleBundle) {
    // The pause does not follow from the fingerprint class: 172 is plain and still pauses 10 ms,
    // while the other plain types pause 0.
    const CoreCase cases[] = {
        {194, FPClass::Data, 10}, {198, FPClass::Data, 10}, {202, FPClass::Data, 10},
        {172, FPClass::Plain, 10}, {56, FPClass::Plain, 0}, {178, FPClass::Plain, 0},
        {190, FPClass::Plain, 0},  {132, FPClass::Plain, 0}, {165, FPClass::Plain, 0},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(c.cosType);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cosType, &instance), OK);
        ASSERT_NE(instance, nullptr);
        auto* exchange = dynamic_cast<BaseAPIEx_WBFKey*>(instance->baseAPI());
        // The exchange is dereferenced below, so a wrong class has to end the test here.
        ASSERT_NE(exchange, nullptr);
        EXPECT_EQ(exchange->m_postCommandSleep, c.sleepMs);
        EXPECT_FALSE(exchange->m_cascade);
        FPAPI* fp = instance->fpAPI();
        ASSERT_NE(fp, nullptr);
        // The deciding check, since the plain cast on the next line holds for every case. For 194
        // both sides are true; for 56 the cast gives null and both sides are false.
        EXPECT_EQ(dynamic_cast<FPAPI_WBFMOCDataFPModule*>(fp) != nullptr, c.fp == FPClass::Data);
        EXPECT_NE(dynamic_cast<FPAPI_WBFMOCFPModule*>(fp), nullptr);
        EXPECT_NE(dynamic_cast<DevAPI_WBFMOCFPModule*>(instance->devAPI()), nullptr);
        EXPECT_NE(dynamic_cast<TestAPI_WBFFPModule*>(instance->testAPI()), nullptr);
        EXPECT_EQ(instance->eWalletAPI(), nullptr);
        EXPECT_EQ(instance->authAPI(), nullptr);
        EXPECT_EQ(instance->skfAPI(), nullptr);
        EXPECT_EQ(instance->diskAPI(), nullptr);
        EXPECT_EQ(instance->readerAPI(), nullptr);
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

// Works on the core itself, without assembling an instance, so the test has to delete by hand what
// the core hands out.
TEST(VendorModuleCores, GettersRefuseANullOut) {
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(202, &core), OK);
    EXPECT_EQ(core->getUserBaseAPI(nullptr), ARGUMENTBAD);
    EXPECT_EQ(core->getFPAPI(nullptr), ARGUMENTBAD);
    // One exchange object for every family of the device.
    BaseAPIEx* first = nullptr;
    BaseAPIEx* second = nullptr;
    ASSERT_EQ(core->getBaseAPI(&first), OK);
    ASSERT_EQ(core->getBaseAPI(&second), OK);
    EXPECT_EQ(first, second);
    // Both pointers name the same object, so it is deleted once; a second delete through the other
    // pointer would free it twice. The core is deleted separately and does not free the exchange.
    delete first;
    delete core;
}

// The mock-SPI bridge: its opcode exchange, a device management that only
// holds it, and the sensor-bus family.
TEST(VendorModuleCores, TheMockSpiBridgeGetsTheSensorBusFamily) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 141, &instance), OK);
    EXPECT_NE(dynamic_cast<BaseAPIEx_USBMockSPI*>(instance->baseAPI()), nullptr);
    // Kept as the concrete class because the check below needs its baseAPI accessor.
    auto* dev = dynamic_cast<DevAPI_USBMockSPI*>(instance->devAPI());
    ASSERT_NE(dev, nullptr);
    // Same address, not just same class: device management has to work on the very exchange the
    // instance holds, rather than on a second one.
    EXPECT_EQ(dev->baseAPI(), instance->baseAPI());
    EXPECT_NE(dynamic_cast<SPIAPI_WBFFPModule*>(instance->spiAPI()), nullptr);
    EXPECT_EQ(instance->fpAPI(), nullptr);
    EXPECT_EQ(instance->testAPI(), nullptr);
    EXPECT_EQ(instance->eWalletAPI(), nullptr);
    uint32_t mask = 0xFFFFFFFF;
    EXPECT_EQ(dev->getSupportedDevInfo(&mask), NOT_SUPPORTED);
    // The mask starts with all bits set, so finding it unchanged shows that the refusal wrote
    // nothing to the output.
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    // Setting up succeeds even though the information query is unsupported, so a caller can run
    // its usual initialisation on the bridge.
    EXPECT_EQ(dev->initdevice(nullptr, nullptr, nullptr, 0), OK);
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

// Without the bridge's exchange every operation refuses first.
TEST(VendorModuleCores, TheSensorBusFamilyNeedsItsExchange) {
    // The family accepts a null exchange at construction; the refusal comes with each call.
    SPIAPI_WBFFPModule orphan(nullptr);
    uint8_t byte = 0;
    size_t length = 1;
    EXPECT_EQ(orphan.sensorSetReset(nullptr, nullptr, 1), BASEAPI_INVALID);
    EXPECT_EQ(orphan.setCS(nullptr, nullptr, 0), BASEAPI_INVALID);
    EXPECT_EQ(orphan.spiWrite(nullptr, nullptr, &byte, 1), BASEAPI_INVALID);
    // The null length would be a bad argument too, yet the answer is the same as for the valid
    // length on the next line: the exchange is checked before the arguments.
    EXPECT_EQ(orphan.spiRead(nullptr, nullptr, &byte, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(orphan.spiRead(nullptr, nullptr, &byte, &length), BASEAPI_INVALID);
    EXPECT_EQ(orphan.getIntLevel(nullptr, nullptr, nullptr), BASEAPI_INVALID);
}

}  // namespace
