// The cores of the door-lock modules, the plain serial module and the H634
// loader: which exchange and families the factory bundles for their COS
// types, and the checks their device management makes before sending.
#include <gtest/gtest.h>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialLockFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialRAQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialSimple.h"
#include "APIs/DevAPI/loaders/DevAPI_SerialH634Loader.h"
#include "APIs/DevAPI/locks/DevAPI_HIDLockFPModule.h"
#include "APIs/DevAPI/locks/DevAPI_SerialLockFPModule.h"
#include "APIs/DevAPI/serial/DevAPI_SerialSimple.h"
#include "COSFactory.h"
#include "COSInstance.h"

namespace {

// Checks that a COS type yields an instance holding only an exchange and a device management, then
// probes the refusals of those device managements without a device. This helper takes the two
// expected classes as template arguments and the expected code and mask of getSupportedDevInfo as
// values. It obtains the instance from COSFactory, inspects it and releases it. A failing ASSERT
// returns from the helper only, so the calling test still goes on to its next COS type. The second
// test constructs the classes itself, on a null exchange or on one without a device.
template <class Exchange, class Dev>
void expectDevOnly(_COSAPI_COSTYPE cosType, uint32_t supportedRc, uint32_t mask) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cosType, &instance), OK) << cosType;
    ASSERT_NE(instance, nullptr);
    // A failed cast is only recorded here, while the device management is asserted in the next
    // check because it is dereferenced further down.
    EXPECT_NE(dynamic_cast<Exchange*>(instance->baseAPI()), nullptr) << cosType;
    ASSERT_NE(dynamic_cast<Dev*>(instance->devAPI()), nullptr) << cosType;
    EXPECT_EQ(instance->fpAPI(), nullptr);
    EXPECT_EQ(instance->testAPI(), nullptr);
    EXPECT_EQ(instance->authAPI(), nullptr);
    EXPECT_EQ(instance->skfAPI(), nullptr);
    EXPECT_EQ(instance->yavlAPI(), nullptr);
    EXPECT_EQ(instance->eWalletAPI(), nullptr);
    // The preset value shows whether the call wrote the mask: 0 must be stored by the call, and
    // 0xFFFFFFFF at the end means it was left alone.
    uint32_t got = 0xFFFFFFFF;
    EXPECT_EQ(instance->devAPI()->getSupportedDevInfo(&got), supportedRc) << cosType;
    EXPECT_EQ(got, mask) << cosType;
    EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
}

TEST(LockAndPlainSerialCores, EachCoreBundlesItsExchangeAndDeviceManagement) {
    expectDevOnly<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLockFPModule>(159, OK, 0);
    // 0x8000 is the one bit this module reports; the device info checks below use it as the
    // supported case.
    expectDevOnly<BaseAPIEx_HIDKey, DevAPI_HIDLockFPModule>(183, OK, 0x8000);
    expectDevOnly<BaseAPIEx_SerialRAQ, DevAPI_SerialH634Loader>(34, OK, 0x10);
    // The plain module stores nothing and answers NOT_SUPPORTED.
    expectDevOnly<BaseAPIEx_SerialSimple, DevAPI_SerialSimple>(142, NOT_SUPPORTED, 0xFFFFFFFF);
}

// Without an exchange nothing is sent; arguments are judged before sending.
TEST(LockAndPlainSerialCores, ChecksBeforeSending) {
    const uint8_t byte = 0;
    size_t length = 0;
    _COSAPI_DevInfo info{};

    DevAPI_SerialLockFPModule lockNone(nullptr);
    EXPECT_EQ(lockNone.fpModuleToLoader(nullptr, nullptr), BASEAPI_INVALID);
    EXPECT_EQ(lockNone.clearCOS(nullptr, nullptr), BASEAPI_INVALID);
    // 57600 lies between the two refused rates tested below, so the missing exchange is what is
    // reported.
    EXPECT_EQ(lockNone.switchSerialParameter(nullptr, nullptr, 57600, 0, 0, 0, 0), BASEAPI_INVALID);
    EXPECT_EQ(lockNone.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    EXPECT_EQ(lockNone.sendCommand(nullptr, nullptr, &byte, 1, nullptr, &length), BASEAPI_INVALID);
    BaseAPIEx_SerialLockFPModule lockExchange;
    DevAPI_SerialLockFPModule lock(&lockExchange);
    EXPECT_EQ(lock.getDeviceInfo(nullptr, nullptr, 0, &info), NOT_SUPPORTED);
    EXPECT_EQ(lock.toLoader(nullptr, nullptr, 0, 0, COS_TARGET_DISK), ARGUMENTBAD);
    // 9599 is one below 9600, and 115201 in the next call is one above 115200. Together they pin
    // the refused side of both ends of the range.
    EXPECT_EQ(lock.switchSerialParameter(nullptr, nullptr, 9599, 0, 0, 0, 0), ARGUMENTBAD);
    EXPECT_EQ(lock.switchSerialParameter(nullptr, nullptr, 115201, 0, 0, 0, 0), ARGUMENTBAD);
    // With an exchange present, a null command still answers BASEAPI_INVALID rather than
    // ARGUMENTBAD.
    EXPECT_EQ(lock.sendCommand(nullptr, nullptr, nullptr, 1, nullptr, &length), BASEAPI_INVALID);
    EXPECT_EQ(lock.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);

    DevAPI_HIDLockFPModule hidNone(nullptr);
    // The bit is supported and the output is valid, which leaves the missing exchange as the
    // cause.
    EXPECT_EQ(hidNone.getDeviceInfo(nullptr, nullptr, 0x8000, &info), BASEAPI_INVALID);
    EXPECT_EQ(hidNone.fpModuleToLoader(nullptr, nullptr), BASEAPI_INVALID);
    BaseAPIEx_HIDKey hidExchange;
    DevAPI_HIDLockFPModule hid(&hidExchange);
    EXPECT_EQ(hid.getDeviceInfo(nullptr, nullptr, 0x8000, nullptr), ARGUMENTBAD);
    // 0x10 belongs to the H634 loader's mask, not to this module's 0x8000. The empty mask in the
    // next call is accepted.
    EXPECT_EQ(hid.getDeviceInfo(nullptr, nullptr, 0x10, &info), NOT_SUPPORTED);
    EXPECT_EQ(hid.getDeviceInfo(nullptr, nullptr, 0, &info), OK);
    EXPECT_EQ(hid.toLoader(nullptr, nullptr, 0, 0, COS_TARGET_DISK), ARGUMENTBAD);
    EXPECT_EQ(hid.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);

    DevAPI_SerialH634Loader loaderNone(nullptr);
    EXPECT_EQ(loaderNone.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    EXPECT_EQ(loaderNone.downloadCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr), BASEAPI_INVALID);
    // 115200 is used because this loader refuses 57600 as an argument, which would hide the answer
    // for the missing exchange.
    EXPECT_EQ(loaderNone.switchSerialParameter(nullptr, nullptr, 115200, 0, 0, 0, 0), BASEAPI_INVALID);
    BaseAPIEx_SerialRAQ raq;
    DevAPI_SerialH634Loader loader(&raq);
    EXPECT_EQ(loader.getDeviceInfo(nullptr, nullptr, 0x10, nullptr), ARGUMENTBAD);
    EXPECT_EQ(loader.getDeviceInfo(nullptr, nullptr, 0x8, &info), NOT_SUPPORTED);
    EXPECT_EQ(loader.updateCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr, COS_TARGET_DISK), ARGUMENTBAD);
    // The target is now the module, so the null image with a claimed length of 1 causes the
    // refusal.
    EXPECT_EQ(loader.updateCOS(nullptr, nullptr, nullptr, 1, nullptr, nullptr, COS_TARGET_FPMODULE), ARGUMENTBAD);
    EXPECT_EQ(loader.downloadCOS(nullptr, nullptr, nullptr, 1, nullptr, nullptr), ARGUMENTBAD);
    // The door-lock module takes 57600 as far as its exchange check; this loader rejects the same
    // rate as an argument.
    EXPECT_EQ(loader.switchSerialParameter(nullptr, nullptr, 57600, 0, 0, 0, 0), ARGUMENTBAD);
    EXPECT_EQ(loader.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);

    DevAPI_SerialSimple plainNone(nullptr);
    EXPECT_EQ(plainNone.sendCommand(nullptr, nullptr, &byte, 1, nullptr, &length), BASEAPI_INVALID);
    BaseAPIEx_SerialSimple plainExchange;
    DevAPI_SerialSimple plain(&plainExchange);
    // Even the empty mask is refused, in line with getSupportedDevInfo answering NOT_SUPPORTED for
    // this module.
    EXPECT_EQ(plain.getDeviceInfo(nullptr, nullptr, 0, &info), NOT_SUPPORTED);
    EXPECT_EQ(plain.sendCommandEx(nullptr, nullptr, 1, &byte, 1, nullptr, &length), NOT_SUPPORTED);
    EXPECT_EQ(plain.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);
    // Succeeds with null arguments, so OK from this call is no proof that a device answered.
    EXPECT_EQ(plain.initdevice(nullptr, nullptr, nullptr, 0), OK);
}

}  // namespace
