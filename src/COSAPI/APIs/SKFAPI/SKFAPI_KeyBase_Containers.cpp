#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

uint32_t SKFAPI_KeyBase::createContainer(void*, const _cosDeviceContext*, uint16_t, const uint8_t*, uint64_t,
                                         uint16_t*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::openContainer(void*, const _cosDeviceContext*, uint16_t, const uint8_t*, uint64_t, uint16_t*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::closeContainer(void*, const _cosDeviceContext*, uint16_t, uint16_t) { return NOT_SUPPORTED; }

uint32_t SKFAPI_KeyBase::enumContainer(void*, const _cosDeviceContext*, uint16_t, uint8_t*, uint64_t*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::deleteContainer(void*, const _cosDeviceContext*, uint16_t, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::getContainerInfo(void*, const _cosDeviceContext*, uint16_t, const uint8_t*, uint64_t,
                                          _COSAPI_SKF_ContainerInfo*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::importCertificate(void*, const _cosDeviceContext*, uint16_t, uint16_t, uint8_t, const uint8_t*,
                                           uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::exportCertificate(void*, const _cosDeviceContext*, uint16_t, uint16_t, uint8_t, uint8_t*,
                                           uint64_t*) {
    return NOT_SUPPORTED;
}
