#include "APIs/DevAPI/DevAPI_WBFMOCFPModulePure.h"

// No set-up runs on this object, so it needs no COS type.
DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* baseAPI)
    : DevAPI_WBFModuleBase(baseAPI, kWBFMOCProfile, 0) {}

uint32_t DevAPI_WBFMOCFPModulePure::setUSBSelectiveSuspend(void* handle, const _cosDeviceContext* settings,
                                                           size_t idleValue) {
    return runSelectiveSuspend(handle, settings, idleValue);
}
