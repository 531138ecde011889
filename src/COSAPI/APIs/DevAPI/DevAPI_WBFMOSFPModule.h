// Device management of the MOS module with set-up after connecting,
// which also authenticates the module by its signature over a random challenge.
#pragma once

#include "APIs/DevAPI/DevAPI_WBFMOSFPModulePure.h"

class DevAPI_WBFMOSFPModule : public DevAPI_WBFMOSFPModulePure {
public:
    DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType);

    uint32_t initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                        size_t length) override;
};
