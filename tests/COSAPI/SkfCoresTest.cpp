// The cores of the SKF keys: for every COS type the factory selects one for,
// the exchange (with its trailing-read override and cascade mode), the
// device-management, SKF and fingerprint classes of the bundle; and the SKF
// family of the 6375 key.
#include <gtest/gtest.h>

#include <typeinfo>

#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFSerial.h"
#include "APIs/DevAPI/keys/DevAPI_SKFUKey.h"
#include "APIs/DevAPI/keys/DevAPI_SKFUartUKey.h"
#include "APIs/DevAPI/passthrough/DevAPI_6375Dramek.h"
#include "APIs/FPAPI/skf/FPAPI_HIDMOSSKFModule.h"
#include "APIs/FPAPI/skf/FPAPI_SKFKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFSerial.h"
#include "APIs/FPAPI/skf/FPAPI_SKFUKey.h"
#include "APIs/FPAPI/skf/FPAPI_SKFUartUKey.h"
#include "APIs/SKFAPI/SKFAPI_6375Dramek.h"
#include "APIs/SKFAPI/SKFAPI_SKFKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFSerial.h"
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFUartUKey.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CoreTypes.h"

namespace {

// Six expectations for four exchange classes. Hid and HidNoTrailing are the same class told apart
// by the trailing-read override, Usb and UsbCascade the same class told apart by the cascade flag.
enum class Exchange { Hid, HidNoTrailing, Usb, UsbCascade, Serial, SafeFrame };

// The families are given as type_info pointers, so a row demands the exact class; a dynamic_cast
// would also accept a derived one. A null entry means the bundle must not have that family.
struct Row {
    _COSAPI_COSTYPE cosType;
    const char* core;
    Exchange exchange;
    const std::type_info* dev;
    const std::type_info* skf;
    const std::type_info* fp;
};

// Checks the class first, then the settings that separate two kinds of the same class. A failed
// ASSERT ends only this helper, and the calling test continues with the other families.
void expectExchange(BaseAPIEx* base, Exchange kind) {
    switch (kind) {
        case Exchange::Hid:
        case Exchange::HidNoTrailing: {
            auto* hid = dynamic_cast<BaseAPIEx_HIDKey*>(base);
            ASSERT_NE(hid, nullptr);
            // HidNoTrailing expects the override flag at 1 and Hid expects 0. The override value
            // is 0 in both, so the flag alone distinguishes them.
            EXPECT_EQ(hid->m_overrideTrailingRead, kind == Exchange::HidNoTrailing ? 1 : 0);
            EXPECT_EQ(hid->m_trailingReadValue, 0);
            break;
        }
        case Exchange::Usb:
        case Exchange::UsbCascade: {
            auto* usb = dynamic_cast<BaseAPIEx_WBFKey*>(base);
            ASSERT_NE(usb, nullptr);
            EXPECT_EQ(usb->m_cascade, kind == Exchange::UsbCascade);
            EXPECT_EQ(usb->m_postCommandSleep, 0u);
            break;
        }
        case Exchange::Serial:
            EXPECT_NE(dynamic_cast<BaseAPIEx_SerialFPModule*>(base), nullptr);
            break;
        case Exchange::SafeFrame:
            EXPECT_NE(dynamic_cast<BaseAPIEx_6375Dramek*>(base), nullptr);
            break;
    }
}

TEST(SkfCores, EveryCOSTypeGetsItsExchangeAndFamilies) {
    // 9 and 140 share their device and SKF classes but differ in core, trailing-read override and
    // fingerprint class. 169 and 196 expect the same bundle from the same core. 188 has a null
    // last entry because its bundle carries no fingerprint family.
    const Row rows[] = {
        {9, "SKFCore", Exchange::HidNoTrailing, Type<DevAPI_SKFKey>(), Type<SKFAPI_SKFKey>(), Type<FPAPI_SKFKey>()},
        {140, "SKFMOSKeyCore", Exchange::Hid, Type<DevAPI_SKFKey>(), Type<SKFAPI_SKFKey>(), Type<FPAPI_HIDMOSSKFModule>()},
        {169, "SKFUKeyCore", Exchange::Usb, Type<DevAPI_SKFUKey>(), Type<SKFAPI_SKFUKey>(), Type<FPAPI_SKFUKey>()},
        {196, "SKFUKeyCore", Exchange::Usb, Type<DevAPI_SKFUKey>(), Type<SKFAPI_SKFUKey>(), Type<FPAPI_SKFUKey>()},
        {193, "SKFUartUKeyCore", Exchange::UsbCascade, Type<DevAPI_SKFUartUKey>(), Type<SKFAPI_SKFUartUKey>(), Type<FPAPI_SKFUartUKey>()},
        {195, "SKFSerialCore", Exchange::Serial, Type<DevAPI_SKFSerial>(), Type<SKFAPI_SKFSerial>(), Type<FPAPI_SKFSerial>()},
        {188, "Dramek6375Core", Exchange::SafeFrame, Type<DevAPI_6375Dramek>(), Type<SKFAPI_6375Dramek>(), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cosType);
        const CoreSelection* selection = COSFactory::findCoreSelection(row.cosType);
        // The selection is dereferenced on the next line, so a COS type without one has to stop
        // the test here.
        ASSERT_NE(selection, nullptr);
        // Compares the text of the names; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(COSFactory::coreName(selection->kind), row.core);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &instance), OK);
        expectExchange(instance->baseAPI(), row.exchange);
        // For 169 this must be exactly DevAPI_SKFUKey, and for 193 exactly DevAPI_SKFUartUKey; one
        // standing in for the other fails even if the two were related by inheritance.
        EXPECT_EQ(TypeOf(instance->devAPI()), row.dev);
        EXPECT_EQ(TypeOf(instance->skfAPI()), row.skf);
        EXPECT_EQ(TypeOf(instance->fpAPI()), row.fp);
        EXPECT_EQ(instance->authAPI(), nullptr);
        EXPECT_EQ(instance->eWalletAPI(), nullptr);
        EXPECT_EQ(instance->diskAPI(), nullptr);
        EXPECT_EQ(instance->readerAPI(), nullptr);
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

// The getters refuse a null out; each core's bundle assembles and goes.
TEST(SkfCores, GettersRefuseANullOut) {
    // One COS type for each core named in the table above; 196 is left out because it selects the
    // same core as 169.
    for (_COSAPI_COSTYPE cosType : {9, 140, 169, 193, 195, 188}) {
        SCOPED_TRACE(cosType);
        CommonCore* core = nullptr;
        // The core returned here belongs to the caller, which has to delete it.
        ASSERT_EQ(COSFactory::getCommonCore(cosType, &core), OK);
        EXPECT_EQ(core->getSKFAPI(nullptr), ARGUMENTBAD);
        EXPECT_EQ(core->getDevAPI(nullptr), ARGUMENTBAD);
        COSInstance* instance = nullptr;
        ASSERT_EQ(COSFactory::assembleInstance(core, &instance), OK);
        // The core goes before the instance is released, so the assembled bundle must not reach
        // back into its core, neither while in use nor during release.
        delete core;
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

}  // namespace
