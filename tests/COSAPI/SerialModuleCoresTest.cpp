// The device cores of the serial fingerprint modules: which exchange and
// families the factory bundles for each of their COS types.
#include <gtest/gtest.h>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOCFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOCFPModulePure.h"
#include "APIs/DevAPI/DevAPI_SerialMOH80FPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialBIOSFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOH80FPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOSFPModule.h"
#include "APIs/TestAPI/TestAPI_SerialFPModule.h"
#include "COSFactory.h"
#include "COSInstance.h"

namespace {

// COS type 20 gets the full set: exchange, device management, fingerprint and self-test classes,
// with the remaining families checked here left null.
TEST(SerialModuleCores, MatchOnChipModuleBundle) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 20, &instance), OK);
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(dynamic_cast<BaseAPIEx_SerialFPModule*>(instance->baseAPI()), nullptr);
    EXPECT_NE(dynamic_cast<DevAPI_SerialMOCFPModule*>(instance->devAPI()), nullptr);
    EXPECT_NE(dynamic_cast<FPAPI_SerialMOCFPModule*>(instance->fpAPI()), nullptr);
    EXPECT_NE(dynamic_cast<TestAPI_SerialFPModule*>(instance->testAPI()), nullptr);
    EXPECT_EQ(instance->authAPI(), nullptr);
    EXPECT_EQ(instance->eWalletAPI(), nullptr);
    EXPECT_EQ(instance->skfAPI(), nullptr);
    EXPECT_EQ(instance->yavlAPI(), nullptr);
    uint32_t mask = 0;
    ASSERT_EQ(instance->devAPI()->getSupportedDevInfo(&mask), OK);
    // The mask has bits 3, 4, 11, 12, 15, 17, 18 and 20 set. That agrees with the requests made
    // further down on the same class: 0x2000 is bit 13 and 0x200000 is bit 21, both outside the
    // mask, and both are refused as unsupported.
    EXPECT_EQ(mask, 0x169818u);
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

// The template arguments name the expected device class first and the fingerprint class second. A
// failed ASSERT returns from this helper only, so the calling test goes on to its next COS type;
// that is why the messages carry the COS type.
template <class Dev, class FP>
void expectBundle(_COSAPI_COSTYPE cosType) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cosType, &instance), OK) << cosType;
    ASSERT_NE(instance, nullptr);
    auto* exchange = dynamic_cast<BaseAPIEx_SerialFPModule*>(instance->baseAPI());
    EXPECT_NE(exchange, nullptr) << cosType;
    EXPECT_NE(dynamic_cast<Dev*>(instance->devAPI()), nullptr) << cosType;
    EXPECT_NE(dynamic_cast<FP*>(instance->fpAPI()), nullptr) << cosType;
    EXPECT_NE(dynamic_cast<TestAPI_SerialFPModule*>(instance->testAPI()), nullptr) << cosType;
    EXPECT_EQ(instance->authAPI(), nullptr);
    EXPECT_EQ(instance->skfAPI(), nullptr);
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

// 52, 91 and 102 share one device class and are told apart by their fingerprint class alone; 144
// has its own class for both.
TEST(SerialModuleCores, MatchOnHostImageAndBiosBundles) {
    expectBundle<DevAPI_SerialMOHFPModule, FPAPI_SerialMOHFPModule>(52);
    expectBundle<DevAPI_SerialMOH80FPModule, FPAPI_SerialMOH80FPModule>(144);
    expectBundle<DevAPI_SerialMOHFPModule, FPAPI_SerialMOSFPModule>(91);
    expectBundle<DevAPI_SerialMOHFPModule, FPAPI_SerialBIOSFPModule>(102);
}

TEST(SerialModuleCores, RawModuleBundleHasDeviceManagementOnly) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 47, &instance), OK);
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(dynamic_cast<BaseAPIEx_SerialFPModule*>(instance->baseAPI()), nullptr);
    DevAPI* dev = instance->devAPI();
    ASSERT_NE(dynamic_cast<DevAPI_SerialMOCFPModulePure*>(dev), nullptr);
    // The cast to the pure class would also accept a class derived from it, so the full device
    // class is excluded separately.
    EXPECT_EQ(dynamic_cast<DevAPI_SerialMOCFPModule*>(dev), nullptr);
    EXPECT_EQ(instance->fpAPI(), nullptr);
    EXPECT_EQ(instance->testAPI(), nullptr);
    // Starts at 1 so that the 0 expected below proves the call wrote the mask.
    uint32_t mask = 1;
    ASSERT_EQ(dev->getSupportedDevInfo(&mask), OK);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info{};
    // Even an empty request is refused here, while the full device class answers the same request
    // with OK.
    EXPECT_EQ(dev->getDeviceInfo(nullptr, nullptr, 0, &info), NOT_SUPPORTED);
    EXPECT_EQ(dev->initdevice(nullptr, nullptr, nullptr, 0), OK);  // nothing to set up
    EXPECT_EQ(dev->setCommCryptKey(nullptr, nullptr, nullptr, 0), NOT_SUPPORTED);
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

// Checks made before anything is sent: the objects, then the arguments.
TEST(SerialModuleCores, ChecksBeforeSending) {
    // An object built on a null exchange must report that first. The byte and length variables
    // give sendCommand usable arguments, so the missing exchange is the reason left for its
    // refusal.
    DevAPI_SerialMOCFPModule noExchange(nullptr, 20);
    _COSAPI_DevInfo info{};
    const uint8_t byte = 0;
    size_t length = 0;
    EXPECT_EQ(noExchange.getDeviceInfo(nullptr, nullptr, 0x10, &info), BASEAPI_INVALID);
    EXPECT_EQ(noExchange.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    EXPECT_EQ(noExchange.writeSN(nullptr, nullptr, &byte, 1), BASEAPI_INVALID);
    EXPECT_EQ(noExchange.switchSerialParameter(nullptr, nullptr, 115200, 0, 0, 0, 0), BASEAPI_INVALID);
    EXPECT_EQ(noExchange.calibrate_communication(nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(noExchange.fpModuleToLoader(nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(noExchange.sendCommand(nullptr, nullptr, &byte, 1, nullptr, &length), BASEAPI_INVALID);

    // Declared before the objects that point to it, so it is destroyed after them. With an
    // exchange in place the calls get past the object check and reach the argument checks.
    BaseAPIEx_SerialFPModule exchange;
    DevAPI_SerialMOCFPModule dev(&exchange, 20);
    EXPECT_EQ(dev.getSupportedDevInfo(nullptr), ARGUMENTBAD);
    EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x10, nullptr), ARGUMENTBAD);
    EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x2000, &info), NOT_SUPPORTED);
    EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x200000, &info), NOT_SUPPORTED);
    // A mask of 0 asks for no item, so the call succeeds without anything to fetch.
    EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0, &info), OK);
    EXPECT_EQ(dev.writeSN(nullptr, nullptr, nullptr, 4), ARGUMENTBAD);
    // 4800 is turned down as an argument, where 115200 above got no further than the missing
    // exchange.
    EXPECT_EQ(dev.switchSerialParameter(nullptr, nullptr, 4800, 0, 0, 0, 0), ARGUMENTBAD);
    EXPECT_EQ(dev.signWithSM2(nullptr, nullptr, &byte, 1, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(dev.toLoader(nullptr, nullptr, 0, 0, COS_TARGET_DISK), ARGUMENTBAD);
    EXPECT_EQ(dev.sendCommand(nullptr, nullptr, nullptr, 1, nullptr, &length), BASEAPI_INVALID);
    EXPECT_EQ(dev.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);

    // A null key switches to plain traffic without sending; a key of another
    // length is refused.
    exchange.m_activeCryptParam = &exchange.m_cryptParam;
    // The length of 16 does not matter when the key is null: the call takes the plain-traffic path
    // and clears the active parameters set just before.
    EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, nullptr, 16), OK);
    EXPECT_EQ(exchange.m_activeCryptParam, nullptr);
    // One array serves both cases: its full 17 bytes are one too many and are refused, its first
    // 16 are an acceptable key.
    const uint8_t key[17] = {};
    EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, key, sizeof key), ARGUMENTBAD);
    // Without feature flags the module is not told a key, and none is used.
    EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, key, 16), OK);
    // The pointer was already null after the null-key call, so this shows that accepting a 16-byte
    // key did not set it again.
    EXPECT_EQ(exchange.m_activeCryptParam, nullptr);

    // The self-test family follows the same order: without an exchange the object check answers,
    // and with one the null arguments are what is refused.
    TestAPI_SerialFPModule test(nullptr);
    EXPECT_EQ(test.testSM4(nullptr, nullptr, 0), BASEAPI_INVALID);
    TestAPI_SerialFPModule testOn(&exchange);
    EXPECT_EQ(testOn.testSM2(nullptr, nullptr, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(testOn.checkDeviceValid(nullptr, nullptr), NOT_SUPPORTED);  // no feature flags: nothing sent
}

}  // namespace
