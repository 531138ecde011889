// The cores of the loaders and the download tool: which exchange and device
// management the factory bundles for their COS types, and the checks the
// device management makes before sending anything.
#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "APIs/BaseAPIEx/BaseAPIEx_CCIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/loaders/DevAPI_CCIDFPLoader.h"
#include "APIs/DevAPI/loaders/DevAPI_EWalletLoader.h"
#include "APIs/DevAPI/loaders/DevAPI_HIDLockFPLoader.h"
#include "APIs/DevAPI/loaders/DevAPI_SerialFPLoader.h"
#include "APIs/DevAPI/loaders/DevAPI_USBDizaBootLoader.h"
#include "APIs/DevAPI/loaders/DevAPI_USBDownloadTool.h"
#include "APIs/DevAPI/loaders/DevAPI_WBFFPLoader.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CoreTypes.h"

namespace {

// Each COS type in the table is run through COSFactory, and the exchange and device management of
// the returned instance are compared with the row as type_info pointers. The checks before sending
// skip the factory. They construct the device management directly, first on a null exchange and
// then on an exchange object with no device behind it, so the return code shows which check
// answered. An exchange object is declared ahead of the loaders that hold its pointer and
// therefore outlives them.
struct Row {
    _COSAPI_COSTYPE cosType;
    const std::type_info* exchange;
    const std::type_info* dev;
    uint32_t supportedMask;
};

TEST(LoaderCores, EveryCOSTypeGetsItsExchangeAndDeviceManagement) {
    std::vector<Row> rows = {
        {103, Type<BaseAPIEx_WBFKey>(), Type<DevAPI_WBFFPLoader>(), 0},
        {160, Type<BaseAPIEx_WBFKey>(), Type<DevAPI_USBDizaBootLoader>(), 0},
        {207, Type<BaseAPIEx_WBFKey>(), Type<DevAPI_USBDownloadTool>(), 0},
        {184, Type<BaseAPIEx_HIDKey>(), Type<DevAPI_HIDLockFPLoader>(), 0},
        {32, Type<BaseAPIEx_SerialFPModule>(), Type<DevAPI_SerialFPLoader>(), 0x10},
        {60, Type<BaseAPIEx_CCIDKey>(), Type<DevAPI_CCIDFPLoader>(), 0},
    };
    // These ten COS types share one pair of classes. Appending them to the six rows above gives
    // sixteen instances to build.
    for (_COSAPI_COSTYPE t : {31, 35, 38, 65, 68, 72, 116, 135, 145, 163})
        rows.push_back({t, Type<BaseAPIEx_HIDKey>(), Type<DevAPI_EWalletLoader>(), 0});
    for (const Row& row : rows) {
        COSInstance* instance = nullptr;
        // ASSERT leaves the whole test on failure, so a null instance is not dereferenced below.
        // The streamed COS type names the failing row.
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &instance), OK) << row.cosType;
        EXPECT_EQ(TypeOf(instance->baseAPI()), row.exchange) << row.cosType;
        EXPECT_EQ(TypeOf(instance->devAPI()), row.dev) << row.cosType;
        // Starts with all bits set, so a row that expects 0 passes only if the call really writes
        // the mask.
        uint32_t mask = 0xFFFFFFFF;
        EXPECT_EQ(instance->devAPI()->getSupportedDevInfo(&mask), OK) << row.cosType;
        EXPECT_EQ(mask, row.supportedMask) << row.cosType;
        // These cores bundle no other families. Code that takes an instance of these types has to
        // expect null from these getters.
        EXPECT_EQ(instance->fpAPI(), nullptr);
        EXPECT_EQ(instance->testAPI(), nullptr);
        EXPECT_EQ(instance->authAPI(), nullptr);
        EXPECT_EQ(instance->skfAPI(), nullptr);
        EXPECT_EQ(instance->readerAPI(), nullptr);
        EXPECT_EQ(instance->eWalletAPI(), nullptr);
        // The instance goes back to the factory on each pass. Pointers taken from baseAPI() and
        // devAPI() must not be used after this.
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

// The HID loaders differ only in the report train: the e-wallet loaders
// read a trailing report after each reply, the lock module's loader none;
// the exchange itself is the default one for both.
TEST(LoaderCores, HidLoadersUseTheDefaultExchange) {
    for (_COSAPI_COSTYPE t : {31, 184}) {
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, t, &instance), OK);
        // The cast gives access to m_overrideTrailingRead. It would also accept a derived class,
        // which the type comparison in the table does not.
        auto* exchange = dynamic_cast<BaseAPIEx_HIDKey*>(instance->baseAPI());
        ASSERT_NE(exchange, nullptr);
        // The field is 0 for both types, so it is not what tells the two loaders apart.
        EXPECT_EQ(exchange->m_overrideTrailingRead, 0) << t;
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

// Without an exchange nothing is sent; arguments are judged first.
TEST(LoaderCores, ChecksBeforeSending) {
    // One valid byte with length 1 rules out a missing payload as the reason for a refusal.
    const uint8_t byte = 0;
    size_t length = 0;
    _COSAPI_DevInfo info{};

    DevAPI_EWalletLoader walletNone(nullptr);
    EXPECT_EQ(walletNone.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    EXPECT_EQ(walletNone.updateCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr, COS_TARGET_FPMODULE),
              BASEAPI_INVALID);
    EXPECT_EQ(walletNone.sendCommand(nullptr, nullptr, &byte, 1, nullptr, &length), BASEAPI_INVALID);
    BaseAPIEx_HIDKey hid;
    DevAPI_HIDLockFPLoader lockLoader(&hid);
    // The exchange and the image are present here, so the refusal comes from the disk target.
    EXPECT_EQ(lockLoader.updateCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr, COS_TARGET_DISK), ARGUMENTBAD);
    EXPECT_EQ(lockLoader.getDeviceInfo(nullptr, nullptr, 0, &info), NOT_SUPPORTED);
    // A null command with length 1 gives the same code as a missing exchange, so a caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(lockLoader.sendCommand(nullptr, nullptr, nullptr, 1, nullptr, &length), BASEAPI_INVALID);
    EXPECT_EQ(lockLoader.sendCommandEx(nullptr, nullptr, 1, &byte, 1, nullptr, &length), NOT_SUPPORTED);
    EXPECT_EQ(lockLoader.getSupportedDevInfo(nullptr), ARGUMENTBAD);

    DevAPI_SerialFPLoader serialNone(nullptr);
    EXPECT_EQ(serialNone.getDeviceInfo(nullptr, nullptr, 0, &info), BASEAPI_INVALID);
    EXPECT_EQ(serialNone.downloadCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr), BASEAPI_INVALID);
    BaseAPIEx_SerialFPModule serialExchange;
    DevAPI_SerialFPLoader serial(&serialExchange);
    // 0x10 is the bit this loader reports as supported, so only the null output can be the cause.
    EXPECT_EQ(serial.getDeviceInfo(nullptr, nullptr, 0x10, nullptr), ARGUMENTBAD);
    EXPECT_EQ(serial.getDeviceInfo(nullptr, nullptr, 0x8, &info), NOT_SUPPORTED);
    // An empty mask succeeds with null arguments in place of a device, while 0x8, outside the
    // supported 0x10, is refused above.
    EXPECT_EQ(serial.getDeviceInfo(nullptr, nullptr, 0, &info), OK);
    EXPECT_EQ(serial.updateCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr, COS_TARGET_DISK), ARGUMENTBAD);
    EXPECT_EQ(serial.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);
    // Differs from the call above only in the null data, and the answer changes. The data pointer
    // is therefore judged before the command kind is refused.
    EXPECT_EQ(serial.sendCommandEx(nullptr, nullptr, 3, nullptr, 1, nullptr, &length), BASEAPI_INVALID);

    DevAPI_WBFFPLoader wbfNone(nullptr);
    EXPECT_EQ(wbfNone.getDeviceInfo(nullptr, nullptr, 0, &info), BASEAPI_INVALID);
    BaseAPIEx_WBFKey wbf;
    DevAPI_WBFFPLoader lineLoader(&wbf);
    EXPECT_EQ(lineLoader.getDeviceInfo(nullptr, nullptr, 0, nullptr), ARGUMENTBAD);
    EXPECT_EQ(lineLoader.getDeviceInfo(nullptr, nullptr, 0, &info), OK);
    // The serial loader supports 0x10; this one reports a mask of 0, so the same bit is refused.
    EXPECT_EQ(lineLoader.getDeviceInfo(nullptr, nullptr, 0x10, &info), NOT_SUPPORTED);
    EXPECT_EQ(lineLoader.updateCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr, COS_TARGET_DISK), ARGUMENTBAD);
    // The image is null although two bytes are claimed, and the target is no longer the disk, so
    // the image is what gets refused.
    EXPECT_EQ(lineLoader.updateCOS(nullptr, nullptr, nullptr, 2, nullptr, nullptr, COS_TARGET_FPMODULE),
              ARGUMENTBAD);
    EXPECT_EQ(lineLoader.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);

    // Shares the exchange object with lineLoader above and boot below.
    DevAPI_USBDownloadTool tool(&wbf);
    // The tool refuses even the empty mask, which the WBF loader answers with OK on the same
    // exchange.
    EXPECT_EQ(tool.getDeviceInfo(nullptr, nullptr, 0, &info), NOT_SUPPORTED);
    EXPECT_EQ(tool.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);
    DevAPI_USBDownloadTool toolNone(nullptr);
    EXPECT_EQ(toolNone.sendCommand(nullptr, nullptr, &byte, 1, nullptr, &length), BASEAPI_INVALID);

    DevAPI_USBDizaBootLoader bootNone(nullptr);
    EXPECT_EQ(bootNone.getDeviceInfo(nullptr, nullptr, 0, &info), BASEAPI_INVALID);
    EXPECT_EQ(bootNone.downloadCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr), BASEAPI_INVALID);
    DevAPI_USBDizaBootLoader boot(&wbf);
    EXPECT_EQ(boot.getDeviceInfo(nullptr, nullptr, 0, nullptr), ARGUMENTBAD);
    EXPECT_EQ(boot.getDeviceInfo(nullptr, nullptr, 0x8, &info), NOT_SUPPORTED);
    EXPECT_EQ(boot.sendCommandEx(nullptr, nullptr, 3, &byte, 1, nullptr, &length), NOT_SUPPORTED);

    DevAPI_CCIDFPLoader ccidNone(nullptr);
    EXPECT_EQ(ccidNone.initdevice(nullptr, nullptr, nullptr, 0), BASEAPI_INVALID);
    // Both the image and the exchange are missing, and ARGUMENTBAD wins. With a valid byte in the
    // next call the missing exchange shows, which fixes the order of the two checks.
    EXPECT_EQ(ccidNone.downloadCOS(nullptr, nullptr, nullptr, 0, nullptr, nullptr), ARGUMENTBAD);
    EXPECT_EQ(ccidNone.downloadCOS(nullptr, nullptr, &byte, 1, nullptr, nullptr), BASEAPI_INVALID);
    BaseAPIEx_CCIDKey ccid;
    DevAPI_CCIDFPLoader ccidLoader(&ccid);
    EXPECT_EQ(ccidLoader.getDeviceInfo(nullptr, nullptr, 0, &info), NOT_SUPPORTED);
}

}  // namespace
