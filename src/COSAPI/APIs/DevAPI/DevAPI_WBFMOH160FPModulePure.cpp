#include "APIs/DevAPI/DevAPI_WBFMOH160FPModulePure.h"

// No set-up runs on this object, so it needs no COS type.
DevAPI_WBFMOH160FPModulePure::DevAPI_WBFMOH160FPModulePure(BaseAPIEx_WBFKey* baseAPI)
    : DevAPI_WBFModuleBase(baseAPI, kWBFMOH160Profile, 0) {}
