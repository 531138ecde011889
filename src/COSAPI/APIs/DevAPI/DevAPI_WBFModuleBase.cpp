/*
 * Supplies the transport steps for the module commands: carry for an exchange with a reply,
 * carryOut for output alone and passThrough for raw bytes. The results of the base API are
 * returned unchanged.
 */
#include "APIs/DevAPI/DevAPI_WBFModuleBase.h"

#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "APIs/DevAPI/WBFKeyPassThrough.h"
#include "Protocols/CmdSet_SModule.h"

// The same pointer goes to the base class and into m_wbf, which keeps the concrete type whose
// sendCommand and sendOutput are needed here.
DevAPI_WBFModuleBase::DevAPI_WBFModuleBase(BaseAPIEx_WBFKey* baseAPI, const WBFModuleProfile& profile,
                                           _COSAPI_COSTYPE cosType)
    : DevAPI_ModuleBase(baseAPI, profile, cosType), m_wbf(baseAPI) {}

// The caller decides through crypt whether a crypt parameter applies.
uint32_t DevAPI_WBFModuleBase::carry(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                     const CmdSet_SModule& request, CmdSet_SModule& reply) {
    ProtocalParam_WBFKey param;
    return m_wbf->sendCommand(handle, settings, crypt, nullptr, &param, &request, &reply);
}

// No reply object and no crypt parameter are involved.
uint32_t DevAPI_WBFModuleBase::carryOut(void* handle, const _cosDeviceContext* settings,
                                        const CmdSet_SModule& request) {
    ProtocalParam_WBFKey param;
    return m_wbf->sendOutput(handle, settings, nullptr, nullptr, &param, &request);
}

// moduleFrame selects the ModuleFrame kind, otherwise the input goes as a RawBody.
uint32_t DevAPI_WBFModuleBase::passThrough(void* handle, const _cosDeviceContext* settings, bool moduleFrame,
                                           const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    return WBFKeyPassThrough(m_wbf, handle, settings,
                             moduleFrame ? WBFKeyPassThroughKind::ModuleFrame : WBFKeyPassThroughKind::RawBody, in,
                             inLength, out, outLength);
}
