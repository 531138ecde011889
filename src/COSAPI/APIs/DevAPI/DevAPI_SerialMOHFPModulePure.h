// Device management of the match-on-host module on a serial line, without
// set-up: raw commands only. It fills no device-information group.
#pragma once

#include "APIs/DevAPI/DevAPI_SerialModuleBase.h"

class DevAPI_SerialMOHFPModulePure : public DevAPI_SerialModuleBase {
public:
    explicit DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* baseAPI)
        : DevAPI_SerialModuleBase(baseAPI, nullptr, 0) {}

protected:
    DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* baseAPI, const SerialModuleProfile& profile,
                                   _COSAPI_COSTYPE cosType)
        : DevAPI_SerialModuleBase(baseAPI, &profile, cosType) {}
};
