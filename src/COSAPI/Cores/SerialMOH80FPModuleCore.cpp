/*
 * Assembles the MOH80 module from fingerprint and device families of its own and the serial
 * self-test family, all over BaseAPIEx_SerialFPModule.
 */
#include "Cores/SerialMOH80FPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOH80FPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOH80FPModule.h"
#include "APIs/TestAPI/TestAPI_SerialFPModule.h"
#include "COSFactory.h"

uint32_t SerialMOH80FPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOH80FPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_SerialMOH80FPModule, BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOH80FPModuleCore::getDevAPI(DevAPI** out) {
    // MOH80 has a device family separate from DevAPI_SerialMOHFPModule, so changes to that one do
    // not carry over by themselves.
    return makeFamily<DevAPI_SerialMOH80FPModule, BaseAPIEx_SerialFPModule>(out, m_cosType);
}

uint32_t SerialMOH80FPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_SerialFPModule, BaseAPIEx_SerialFPModule>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialMOH80FPModuleCore, COSFactory::makeCore<SerialMOH80FPModuleCore>);
}  // namespace
