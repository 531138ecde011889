// Device management of the match-on-chip module on a serial line, without
// set-up: raw commands only. It fills no device-information group.
#pragma once

#include "APIs/DevAPI/DevAPI_SerialModuleBase.h"

class DevAPI_SerialMOCFPModulePure : public DevAPI_SerialModuleBase {
public:
    explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* baseAPI)
        : DevAPI_SerialModuleBase(baseAPI, nullptr, 0) {}

protected:
    DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* baseAPI, const SerialModuleProfile& profile,
                                   _COSAPI_COSTYPE cosType)
        : DevAPI_SerialModuleBase(baseAPI, &profile, cosType) {}
};
