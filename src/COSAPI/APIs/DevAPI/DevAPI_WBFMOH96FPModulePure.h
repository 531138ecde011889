// Device management of the MOH96 match-on-host module on the vendor-class USB
// transport, without set-up: device information, raw commands, the loader
// switch and the clearing of the user firmware.
#pragma once

#include "APIs/DevAPI/DevAPI_WBFModuleBase.h"

class DevAPI_WBFMOH96FPModulePure : public DevAPI_WBFModuleBase {
public:
    explicit DevAPI_WBFMOH96FPModulePure(BaseAPIEx_WBFKey* baseAPI);

protected:
    DevAPI_WBFMOH96FPModulePure(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType, const WBFModuleProfile& profile)
        : DevAPI_WBFModuleBase(baseAPI, profile, cosType) {}
};
