// Device management of the match-on-chip module on the vendor-class USB
// transport, without set-up: device information, raw commands, the loader
// switch and the clearing of the user firmware, and the selective-suspend request.
#pragma once

#include "APIs/DevAPI/DevAPI_WBFModuleBase.h"

class DevAPI_WBFMOCFPModulePure : public DevAPI_WBFModuleBase {
public:
    explicit DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* baseAPI);

    uint32_t setUSBSelectiveSuspend(void* handle, const _cosDeviceContext* settings, size_t idleValue) override;

protected:
    DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType, const WBFModuleProfile& profile)
        : DevAPI_WBFModuleBase(baseAPI, profile, cosType) {}
};
