/*
 * Assembles the serial match-on-host module, with its option byte steering the fingerprint family
 * and its COS type the device family.
 */
#include "Cores/SerialMOHFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOHFPModule.h"
#include "APIs/TestAPI/TestAPI_SerialFPModule.h"
#include "COSFactory.h"

uint32_t SerialMOHFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOHFPModuleCore::getFPAPI(FPAPI** out) {
    // m_option is 0 when the core was constructed from a COS type alone; a core built with option
    // 2 passes 2 here.
    return makeFamily<FPAPI_SerialMOHFPModule, BaseAPIEx_SerialFPModule>(out, m_option);
}

uint32_t SerialMOHFPModuleCore::getDevAPI(DevAPI** out) {
    return makeFamily<DevAPI_SerialMOHFPModule, BaseAPIEx_SerialFPModule>(out, m_cosType);
}

uint32_t SerialMOHFPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_SerialFPModule, BaseAPIEx_SerialFPModule>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialMOHFPModuleCore, COSFactory::makeCore<SerialMOHFPModuleCore>);
}  // namespace
