/*
 * Combines the HID match-on-chip fingerprint and device families with a self-test family and a
 * YAVL family, all over one exchange type, BaseAPIEx_HIDKey.
 */
#include "Cores/HIDYAVLMOCFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_HIDMOCFPModule.h"
#include "APIs/TestAPI/TestAPI_HIDFPModule.h"
#include "APIs/YAVLAPI/YAVLAPI_HIDMOCFPModule.h"
#include "COSFactory.h"

uint32_t HIDYAVLMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

uint32_t HIDYAVLMOCFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out);
}

uint32_t HIDYAVLMOCFPModuleCore::getDevAPI(DevAPI** out) {
    // Of these families only device management receives m_cosType, so its behaviour can depend on
    // which COS type the core was constructed with.
    return makeFamily<DevAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out, m_cosType);
}

uint32_t HIDYAVLMOCFPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_HIDFPModule, BaseAPIEx_HIDKey>(out);
}

uint32_t HIDYAVLMOCFPModuleCore::getYAVLAPI(YAVLAPI** out) {
    return makeFamily<YAVLAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out);
}

namespace {
// The unnamed namespace lets each core's source file reuse the name kRegistrar without a link
// clash.
const CoreRegistrar kRegistrar(CoreKind::HIDYAVLMOCFPModuleCore, COSFactory::makeCore<HIDYAVLMOCFPModuleCore>);
}  // namespace
