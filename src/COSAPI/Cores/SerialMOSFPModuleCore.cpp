/*
 * Gives the image-only serial module its own fingerprint family and reuses the match-on-host
 * module's device management and the common serial self-test.
 */
#include "Cores/SerialMOSFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialMOSFPModule.h"
#include "APIs/TestAPI/TestAPI_SerialFPModule.h"
#include "COSFactory.h"

uint32_t SerialMOSFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOSFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_SerialMOSFPModule, BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOSFPModuleCore::getDevAPI(DevAPI** out) {
    // Changes to this shared device family also reach SerialMOHFPModuleCore and
    // SerialBIOSFPModuleCore; m_cosType is its only per-core input.
    return makeFamily<DevAPI_SerialMOHFPModule, BaseAPIEx_SerialFPModule>(out, m_cosType);
}

uint32_t SerialMOSFPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_SerialFPModule, BaseAPIEx_SerialFPModule>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialMOSFPModuleCore, COSFactory::makeCore<SerialMOSFPModuleCore>);
}  // namespace
