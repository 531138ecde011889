/*
 * Answers for a bridge with nothing to manage: both information queries are refused before any
 * argument is looked at, and set-up succeeds even with a null exchange.
 */
#include "APIs/DevAPI/passthrough/DevAPI_USBMockSPI.h"

#include <new>

DevAPI_USBMockSPI::DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

DevAPI_USBMockSPI::~DevAPI_USBMockSPI() = default;

uint32_t DevAPI_USBMockSPI::getSupportedDevInfo(uint32_t*) { return NOT_SUPPORTED; }

uint32_t DevAPI_USBMockSPI::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_USBMockSPI::initdevice(void*, const _cosDeviceContext*, const uint8_t*, size_t) { return OK; }
