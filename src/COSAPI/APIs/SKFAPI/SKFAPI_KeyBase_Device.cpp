#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

uint32_t SKFAPI_KeyBase::setLabel(void*, const _cosDeviceContext*, const uint8_t*, uint64_t) { return NOT_SUPPORTED; }

uint32_t SKFAPI_KeyBase::getDevInfo(void*, const _cosDeviceContext*, _COSAPI_SKF_DevInfo*) { return NOT_SUPPORTED; }

uint32_t SKFAPI_KeyBase::devAuth(void*, const _cosDeviceContext*, uint32_t, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::changeDevAuthKey(void*, const _cosDeviceContext*, uint32_t, const uint8_t*, uint64_t,
                                          const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::changeDevAuthKey_Plain(void*, const _cosDeviceContext*, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::genRandom(void*, const _cosDeviceContext*, uint8_t*, uint64_t) { return NOT_SUPPORTED; }
