/*
 * Offers the HID match-on-chip module through device management and self-test only, both over
 * BaseAPIEx_HIDKey.
 */
#include "Cores/HIDYAVLMOCFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/DevAPI_HIDMOCFPModulePure.h"
#include "APIs/TestAPI/TestAPI_HIDFPModule.h"

uint32_t HIDYAVLMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDKey>(out); }

uint32_t HIDYAVLMOCFPModulePureCore::getDevAPI(DevAPI** out) {
    // Unlike the DevAPI_HIDMOCFPModule used by HIDYAVLMOCFPModuleCore, the Pure family is built
    // without the COS type.
    return makeFamily<DevAPI_HIDMOCFPModulePure, BaseAPIEx_HIDKey>(out);
}

uint32_t HIDYAVLMOCFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_HIDFPModule, BaseAPIEx_HIDKey>(out);
}
