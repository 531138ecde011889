#include "APIs/DevAPI/DevAPI_WBFMOHFPModulePure.h"

// No set-up runs on this object, so it needs no COS type.
DevAPI_WBFMOHFPModulePure::DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey* baseAPI)
    : DevAPI_WBFModuleBase(baseAPI, kWBFMOHProfile, 0) {}
