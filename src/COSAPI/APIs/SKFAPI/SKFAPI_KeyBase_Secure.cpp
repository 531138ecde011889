#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

uint32_t SKFAPI_KeyBase::encryptCmd(void*, const _cosDeviceContext*, uint32_t, const uint8_t*, uint64_t, const uint8_t*,
                                    uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, bool) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::doCmdMAC(void*, const _cosDeviceContext*, uint32_t, const uint8_t*, uint64_t, const uint8_t*,
                                  uint64_t, uint8_t*, uint64_t*) {
    return NOT_SUPPORTED;
}
