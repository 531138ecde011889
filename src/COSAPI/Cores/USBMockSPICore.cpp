/*
 * Builds the mock-SPI exchange and the device and SPI families that work over it; a registrar
 * links the class to its CoreKind.
 */
#include "Cores/USBMockSPICore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_USBMockSPI.h"
#include "APIs/DevAPI/passthrough/DevAPI_USBMockSPI.h"
#include "APIs/SPIAPI/SPIAPI_WBFFPModule.h"
#include "COSFactory.h"

uint32_t USBMockSPICore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_USBMockSPI>(out); }

uint32_t USBMockSPICore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_USBMockSPI, BaseAPIEx_USBMockSPI>(out); }

uint32_t USBMockSPICore::getSPIAPI(SPIAPI** out) {
    // Both families name the exchange type that getUserBaseAPI builds; keep the three in step.
    return makeFamily<SPIAPI_WBFFPModule, BaseAPIEx_USBMockSPI>(out);
}

namespace {
const CoreRegistrar kRegistrar(CoreKind::USBMockSPICore, COSFactory::makeCore<USBMockSPICore>);
}  // namespace
