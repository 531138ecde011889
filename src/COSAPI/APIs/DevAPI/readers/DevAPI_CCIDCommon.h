// Device management of the common CCID reader: no device information, and
// the caller's bytes as one command to the card (with the T=0 procedure of
// the exchange), the answer copied out with its status word.
#pragma once

#include "APIs/DevAPI/DevAPI.h"

class BaseAPIEx_CCIDKey;

class DevAPI_CCIDCommon : public DevAPI {
public:
    explicit DevAPI_CCIDCommon(BaseAPIEx_CCIDKey* baseAPI) : m_baseAPI(baseAPI) {}

    // Stores 0.
    uint32_t getSupportedDevInfo(uint32_t* mask) override;
    // NOT_SUPPORTED.
    uint32_t getDeviceInfo(void* handle, const _cosDeviceContext* settings, uint32_t mask,
                           _COSAPI_DevInfo* info) override;
    // The exchange's named lock for the device name.
    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;

private:
    BaseAPIEx_CCIDKey* m_baseAPI;  // not owned
};
