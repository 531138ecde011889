#include "APIs/DevAPI/DevAPI_WBFMOH96FPModulePure.h"

// No set-up runs on this object, so it needs no COS type.
DevAPI_WBFMOH96FPModulePure::DevAPI_WBFMOH96FPModulePure(BaseAPIEx_WBFKey* baseAPI)
    : DevAPI_WBFModuleBase(baseAPI, kWBFMOH96Profile, 0) {}
