// Device management of the CCore TF card (COS types 39 and 43): the raw
// command as it is; device information answers mask 0 alone.
#pragma once

#include "APIs/BaseAPIEx/BaseAPIEx_CCore.h"
#include "APIs/DevAPI/passthrough/DevAPI_PassThroughDevice.h"

class DevAPI_CCoreTF : public DevAPI_PassThroughDevice<BaseAPIEx_CCore> {
public:
    explicit DevAPI_CCoreTF(BaseAPIEx_CCore* baseAPI) : DevAPI_PassThroughDevice(baseAPI, true, PassThroughInfo::MaskZeroOnly) {}

    uint32_t sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t* outLength) override;
};
