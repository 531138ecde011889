#include "APIs/SKFAPI/SKFAPI_KeyBase.h"

uint32_t SKFAPI_KeyBase::createFile(void*, const _cosDeviceContext*, uint16_t, const _COSAPI_SKF_FileAttr*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::deleteFile(void*, const _cosDeviceContext*, uint16_t, const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::enumFiles(void*, const _cosDeviceContext*, uint16_t, uint8_t*, uint64_t*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::getFileInfo(void*, const _cosDeviceContext*, uint16_t, const uint8_t*, uint64_t,
                                     _COSAPI_SKF_FileInfo*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::readFile(void*, const _cosDeviceContext*, uint16_t, uint64_t, uint64_t, const uint8_t*,
                                  uint64_t, uint8_t*, uint64_t*) {
    return NOT_SUPPORTED;
}

uint32_t SKFAPI_KeyBase::writeFile(void*, const _cosDeviceContext*, uint16_t, uint64_t, const uint8_t*, uint64_t,
                                   const uint8_t*, uint64_t) {
    return NOT_SUPPORTED;
}
