/*
 * Completes the MOS module with a set-up that also authenticates it; format, signing and
 * session-key calls come from the Pure class.
 */
#include "APIs/DevAPI/DevAPI_WBFMOSFPModule.h"

DevAPI_WBFMOSFPModule::DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* baseAPI, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOSFPModulePure(baseAPI, cosType, kWBFMOSProfile) {}

uint32_t DevAPI_WBFMOSFPModule::initdevice(void* handle, const _cosDeviceContext* settings, const uint8_t* deviceName,
                                           size_t length) {
    return runSetUpAndAuthenticate(handle, settings, deviceName, length);
}
