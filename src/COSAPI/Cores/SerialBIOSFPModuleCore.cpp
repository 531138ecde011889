/*
 * Puts a BIOS-specific fingerprint family beside the device and self-test families that other
 * serial modules use, all over the serial module exchange.
 */
#include "Cores/SerialBIOSFPModuleCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/DevAPI_SerialMOHFPModule.h"
#include "APIs/FPAPI/FPAPI_SerialBIOSFPModule.h"
#include "APIs/TestAPI/TestAPI_SerialFPModule.h"
#include "COSFactory.h"

uint32_t SerialBIOSFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialBIOSFPModuleCore::getFPAPI(FPAPI** out) {
    return makeFamily<FPAPI_SerialBIOSFPModule, BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialBIOSFPModuleCore::getDevAPI(DevAPI** out) {
    // This is the match-on-host module's device family, also used by SerialMOSFPModuleCore; it is
    // handed m_cosType, which lets it tell the cores' modules apart.
    return makeFamily<DevAPI_SerialMOHFPModule, BaseAPIEx_SerialFPModule>(out, m_cosType);
}

uint32_t SerialBIOSFPModuleCore::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_SerialFPModule, BaseAPIEx_SerialFPModule>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::SerialBIOSFPModuleCore, COSFactory::makeCore<SerialBIOSFPModuleCore>);
}  // namespace
