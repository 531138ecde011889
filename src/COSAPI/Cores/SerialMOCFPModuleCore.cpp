/*
 * Assembles the serial match-on-chip module from its own fingerprint and device families and the
 * self-test family common to the serial modules.
 */
#include "Cores/SerialMOCFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOCFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOCFPModule.h"
#include "APIs/TestAPI/TestAPI_SerialFPModule.h"
#include "COSFactory.h"

uint32_t SerialMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOCFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_SerialMOCFPModule, BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOCFPModuleCore::getDevAPI(DevAPI** out) {
    // Device management is the one family given m_cosType, so a core made with another COS type
    // can behave differently here.
    return makeFamily<DevAPI_SerialMOCFPModule, BaseAPIEx_SerialFPModule>(out, m_cosType);
}

uint32_t SerialMOCFPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_SerialFPModule, BaseAPIEx_SerialFPModule>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialMOCFPModuleCore, COSFactory::makeCore<SerialMOCFPModuleCore>);
}  // namespace
