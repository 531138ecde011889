#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

uint32_t SKFAPI_KeyBase::verifyPin(void*, const _cosDeviceContext*, uint8_t, uint16_t, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::changePin(void*, const _cosDeviceContext*, uint8_t, uint16_t, const uint8_t*, uint64_t,
                                   const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::unlockPin(void*, const _cosDeviceContext*, uint16_t, const uint8_t*, uint64_t, const uint8_t*,
                                   uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::getPinInfo(void*, const _cosDeviceContext*, uint8_t, uint16_t, _COSAPI_SKF_PinInfo*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::clearSecureState(void*, const _cosDeviceContext*, uint16_t) { return NOT_SUPPORTED; }
