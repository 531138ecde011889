/*
 * Supplies the device and test families over a BaseAPIEx_WBFKey exchange, whose pause comes from
 * the core.
 */
#include "Cores/WBFMOCDataFPModulePureCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"
#include "APIs/TestAPI/TestAPI_WBFFPModule.h"

uint32_t WBFMOCDataFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_WBFKey>(out, static_cast<unsigned long>(m_sleepMs));
}

uint32_t WBFMOCDataFPModulePureCore::getDevAPI(DevAPI** out) {
    // The Pure device class is built without the COS type.
    return makeFamily<DevAPI_WBFMOCFPModulePure, BaseAPIEx_WBFKey>(out);
}

uint32_t WBFMOCDataFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
