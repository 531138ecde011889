/*
 * Connects the shared module code to the disk exchange held in m_fenux and switches off what a
 * module without set-up does not offer. Commands with a reply go through carry, those without one
 * through carryOut, and the caller's raw frames through passThrough. The refusing overrides are
 * what a derived class has to step over to get the shared versions back.
 */
#include "APIs/DevAPI/DevAPI_FenuxModulePure.h"

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"

// Delegates with COS type 0 and the profile without set-up, so m_fenux is filled in one place.
DevAPI_FenuxModulePure::DevAPI_FenuxModulePure(BaseAPIEx_FenuxModule* baseAPI)
    : DevAPI_FenuxModulePure(baseAPI, 0, kFenuxPureProfile) {}

// The pointer also goes to the base class; m_fenux keeps its full type for the sends below. The
// exchange object has to outlive this one.
DevAPI_FenuxModulePure::DevAPI_FenuxModulePure(BaseAPIEx_FenuxModule* baseAPI, _COSAPI_COSTYPE cosType,
                                               const WBFModuleProfile& profile)
    : DevAPI_ModuleBase(baseAPI, profile, cosType), m_fenux(baseAPI) {}

uint32_t DevAPI_FenuxModulePure::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

// Goes past DevAPI_ModuleBase to the plain refusal.
uint32_t DevAPI_FenuxModulePure::clearCOS(void* handle, const _cosDeviceContext* settings) {
    return DevAPI::clearCOS(handle, settings);
}

uint32_t DevAPI_FenuxModulePure::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1,
                                          uintptr_t value2, int tag) {
    return DevAPI::toLoader(handle, settings, value1, value2, tag);
}

uint32_t DevAPI_FenuxModulePure::sendCommandEx(void* handle, const _cosDeviceContext* settings,
                                               _COSAPI_CMDSET_TYPE type, const uint8_t* in, size_t inLength,
                                               uint8_t* out, size_t* outLength) {
    return DevAPI::sendCommandEx(handle, settings, type, in, inLength, out, outLength);
}

// A missing record reads as the default one: every command takes it.
uint32_t DevAPI_FenuxModulePure::carry(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                       const CmdSet_SModule& request, CmdSet_SModule& reply) {
    // Built anew for each command, so no parameter carries over to the next.
    const ProtocalParam_FenuxModule param;
    return m_fenux->sendCommand(handle, settings, crypt, nullptr, &param, &request, &reply);
}

// With no reply object, the caller gets a return code but no module status to check.
uint32_t DevAPI_FenuxModulePure::carryOut(void* handle, const _cosDeviceContext* settings,
                                          const CmdSet_SModule& request) {
    return m_fenux->sendOutput(handle, settings, nullptr, nullptr, nullptr, &request);
}

// The unnamed flag has no effect here: the bytes travel as CmdSet_SModuleBin either way.
uint32_t DevAPI_FenuxModulePure::passThrough(void* handle, const _cosDeviceContext* settings, bool,
                                             const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_FenuxModule>(m_fenux, handle, settings, in, inLength,
                                                                           out, outLength);
}
