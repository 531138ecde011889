// Device management of the 6375 key (COS type 188): the raw command in a
// SAFE frame with a fresh tag per command; no device information.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"
#include "APIs/DevAPI/passthrough/DevAPI_PassThroughDevice.h"

class DevAPI_6375Dramek : public DevAPI_PassThroughDevice<BaseAPIEx_6375Dramek> {
public:
    explicit DevAPI_6375Dramek(BaseAPIEx_6375Dramek* baseAPI)
        : DevAPI_PassThroughDevice(baseAPI, false, PassThroughInfo::NotSupported) {}

    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
};
