// Device management of the MOH80 module on a serial line, without set-up:
// device information, raw commands, the loader switch and the clearing of
// the user firmware. Every command is one write and one read with the
// caller's settings.
#pragma once

#include "APIs/DevAPI/DevAPI_SerialModuleBase.h"

class DevAPI_SerialMOH80FPModulePure : public DevAPI_SerialModuleBase {
public:
    // No set-up runs on this object, so it needs no COS type.
    explicit DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* baseAPI)
        : DevAPI_SerialModuleBase(baseAPI, &kSerialMOH80Profile, 0) {}

    uint32_t clearCOS(void* handle, const _cosDeviceContext* settings) override;
    uint32_t toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1, uintptr_t value2,
                      int tag) override;

protected:
    DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* baseAPI, _COSAPI_COSTYPE cosType)
        : DevAPI_SerialModuleBase(baseAPI, &kSerialMOH80Profile, cosType) {}
};
