/*
 * Carries the SKF, device and fingerprint families of the serial key over
 * BaseAPIEx_SerialFPModule, the exchange the serial fingerprint modules use too.
 */
#include "Cores/SKFSerialCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/DevAPI/keys/DevAPI_SKFSerial.h"
#include "APIs/FPAPI/skf/FPAPI_SKFSerial.h"
#include "APIs/SKFAPI/SKFAPI_SKFSerial.h"
#include "COSFactory.h"

namespace {
// Runs during static initialisation and is not referred to by name here, so when linked from a
// static library this object file must be kept explicitly.
const CoreRegistrar kRegistrar(CoreKind::SKFSerialCore, COSFactory::makeCore<SKFSerialCore>);
}  // namespace

uint32_t SKFSerialCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeExchange<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SKFSerialCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_SKFSerial, BaseAPIEx_SerialFPModule>(out); }

uint32_t SKFSerialCore::getSKFAPI(SKFAPI** out) { return makeFamily<SKFAPI_SKFSerial, BaseAPIEx_SerialFPModule>(out); }

uint32_t SKFSerialCore::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_SKFSerial, BaseAPIEx_SerialFPModule>(out); }
