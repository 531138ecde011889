/*
 * Builds the exchange and the fingerprint, device and self-test families of the mass-storage
 * module from the FenuxModule types, so one exchange type runs through the whole core.
 */
#include "Cores/MassFenuxH407Core.h"

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/DevAPI/DevAPI_FenuxModule.h"
#include "APIs/FPAPI/FPAPI_FenuxModule.h"
#include "APIs/TestAPI/TestAPI_FenuxModule.h"
#include "COSFactory.h"

namespace {
const CoreRegistrar kRegistrar(CoreKind::MassFenuxH407Core, COSFactory::makeCore<MassFenuxH407Core>);
}  // namespace

uint32_t MassFenuxH407Core::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_FenuxModule>(out); }

uint32_t MassFenuxH407Core::getFPAPI(FPAPI** out) { return makeFamily<FPAPI_FenuxModule, BaseAPIEx_FenuxModule>(out); }

uint32_t MassFenuxH407Core::getDevAPI(DevAPI** out) {
    // The COS type goes to device management alone; the fingerprint and self-test families are
    // made without it.
    return makeFamily<DevAPI_FenuxModule, BaseAPIEx_FenuxModule>(out, m_cosType);
}

uint32_t MassFenuxH407Core::getTestAPI(TestAPI** out) {
    return makeFamily<TestAPI_FenuxModule, BaseAPIEx_FenuxModule>(out);
}
