/*
 * Holds what the HID key classes share: the checks made before a command, the lock made at set-up
 * and the raw command path. A derived class gives its supported mask to the constructor and picks
 * its report parameters through the template argument of passThrough.
 */
#include "APIs/DevAPI/DevAPI_HIDKeyBase.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/ProtocalParam_HIDKey.h"
#include "Protocols/ProtocalParam_HIDLegacyKey.h"

// A failed allocation leaves m_private null instead of throwing; checkObjects later reports it as
// API_PRIVATE_INVALID.
DevAPI_HIDKeyBase::DevAPI_HIDKeyBase(BaseAPIEx_HIDKey* baseAPI, uint32_t supportedMask)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)), m_supportedMask(supportedMask) {}

uint32_t DevAPI_HIDKeyBase::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = m_supportedMask;
    return OK;
}

uint32_t DevAPI_HIDKeyBase::checkInfoRequest(uint32_t mask, const _COSAPI_DevInfo* info) {
    uint32_t rc = checkObjects();
    if (rc != OK) return rc;
    if (info == nullptr) return ARGUMENTBAD;
    uint32_t supported = 0;
    // Asked through the virtual call, so a class that overrides the mask is checked against its
    // own.
    rc = getSupportedDevInfo(&supported);
    if (rc != OK) return rc;
    // With 0x8 supported, a mask of 0x18 leaves 0x10 and is refused whole; 0x8 or 0 passes.
    return (mask & ~supported) != 0 ? NOT_SUPPORTED : OK;
}

DevAPI_HIDKeyBase::~DevAPI_HIDKeyBase() = default;

uint32_t DevAPI_HIDKeyBase::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

// The lock needs only the exchange object, so the private block is not checked.
uint32_t DevAPI_HIDKeyBase::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName, size_t length) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(deviceName, length);
}

template <class Param>
uint32_t DevAPI_HIDKeyBase::passThrough(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                        size_t inLength, uint8_t* out, size_t* outLength) {
    if (in == nullptr || outLength == nullptr || m_baseAPI == nullptr) return BASEAPI_INVALID;
    return ModulePassThrough<CmdSet_BinStream, Param>(m_baseAPI, handle, settings, in, inLength, out, outLength);
}

// The template body is in this source file, so a new Param needs its own instantiation here or its
// callers will not link.
template uint32_t DevAPI_HIDKeyBase::passThrough<ProtocalParam_HIDKey>(void*, const _cosDeviceContext*,
                                                                       const uint8_t*, size_t, uint8_t*, size_t*);
template uint32_t DevAPI_HIDKeyBase::passThrough<ProtocalParam_HIDLegacyKey>(void*, const _cosDeviceContext*,
                                                                             const uint8_t*, size_t, uint8_t*,
                                                                             size_t*);
