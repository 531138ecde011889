#include "APIs/DevAPI/DevAPI_FenuxModulePure.h"

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "Protocols/CmdSet_SModuleBin.h"

DevAPI_FenuxModulePure::DevAPI_FenuxModulePure(BaseAPIEx_FenuxModule* baseAPI) : m_baseAPI(baseAPI) {}

uint32_t DevAPI_FenuxModulePure::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return ARGUMENTBAD;
    *mask = 0;
    return OK;
}

uint32_t DevAPI_FenuxModulePure::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_FenuxModulePure::sendCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* in,
                                             size_t inLength, uint8_t* out, size_t* outLength) {
    if (m_baseAPI == nullptr || in == nullptr || outLength == nullptr) return BASEAPI_INVALID;
    return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_FenuxModule>(m_baseAPI, handle, settings, in, inLength,
                                                                           out, outLength);
}
