#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

uint32_t SKFAPI_KeyBase::createApplication(void*, const _cosDeviceContext*, const Struct_cosAPPLICATIONINFO*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::enumApplication(void*, const _cosDeviceContext*, uint8_t*, uint64_t*) { return NOT_SUPPORTED; }

uint32_t SKFAPI_KeyBase::deleteApplication(void*, const _cosDeviceContext*, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::openApplication(void*, const _cosDeviceContext*, const uint8_t*, uint64_t,
                                         _COSAPI_SKF_AppOpenInfo*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::closeApplication(void*, const _cosDeviceContext*, uint16_t) { return NOT_SUPPORTED; }
