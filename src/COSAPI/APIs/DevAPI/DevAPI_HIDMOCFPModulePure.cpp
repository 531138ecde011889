/*
 * Carries the commands of DevAPI_ModuleBase over the HID report exchange. The base composes a
 * request and hands it to carry or carryOut; both end in one sendCommand of the exchange object,
 * which takes the reply object along. Raw commands skip that composing and enter at passThrough,
 * where a flag picks the frame type. The exchange pointer is held here again under its HID type,
 * because the base knows it only as a BaseAPIEx.
 */
#include "APIs/DevAPI/DevAPI_HIDMOCFPModulePure.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/DevAPI/ModulePassThrough.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/ProtocalParam_HIDKey.h"

DevAPI_HIDMOCFPModulePure::DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* baseAPI)
    : DevAPI_HIDMOCFPModulePure(baseAPI, 0, kHIDMOCPureProfile) {}

DevAPI_HIDMOCFPModulePure::DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* baseAPI, _COSAPI_COSTYPE cosType,
                                                     const WBFModuleProfile& profile)
    : DevAPI_ModuleBase(baseAPI, profile, cosType), m_hid(baseAPI) {}

uint32_t DevAPI_HIDMOCFPModulePure::getDeviceInfo(void*, const _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
    return NOT_SUPPORTED;
}

uint32_t DevAPI_HIDMOCFPModulePure::initdevice(void*, const _cosDeviceContext*, const uint8_t* deviceName,
                                               size_t length) {
    // This slot does not pass through checkObjects, so the exchange pointer needs its own test
    // before use.
    if (m_hid == nullptr) return BASEAPI_INVALID;
    return m_hid->initCommunicateMutex(deviceName, length);
}

uint32_t DevAPI_HIDMOCFPModulePure::clearCOS(void* handle, const _cosDeviceContext* settings) {
    // Naming DevAPI skips DevAPI_ModuleBase::clearCOS, which would send the clearing command;
    // toLoader below skips its base form in the same way.
    return DevAPI::clearCOS(handle, settings);
}

uint32_t DevAPI_HIDMOCFPModulePure::toLoader(void* handle, const _cosDeviceContext* settings, uintptr_t value1,
                                             uintptr_t value2, int tag) {
    return DevAPI::toLoader(handle, settings, value1, value2, tag);
}

uint32_t DevAPI_HIDMOCFPModulePure::carry(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                                          const CmdSet_SModule& request, CmdSet_SModule& reply) {
    ProtocalParam_HIDKey param;
    // The pointer is not tested here: callers check the exchange object before they reach
    // moduleCommand, and a new caller must do so too.
    return m_hid->sendCommand(handle, settings, crypt, nullptr, &param, &request, &reply);
}

// The report exchange offers no write without its read; the one command
// sent alone (the loader switch) is answered on this module.
uint32_t DevAPI_HIDMOCFPModulePure::carryOut(void* handle, const _cosDeviceContext* settings,
                                             const CmdSet_SModule& request) {
    // The reply is dropped after the exchange, so its status byte is not mapped and the result
    // speaks only for the transfer.
    CmdSet_SModule reply;
    return carry(handle, settings, nullptr, request, reply);
}

uint32_t DevAPI_HIDMOCFPModulePure::passThrough(void* handle, const _cosDeviceContext* settings, bool moduleFrame,
                                                const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength) {
    if (moduleFrame) {
        return ModulePassThrough<CmdSet_SModuleBin, ProtocalParam_HIDKey>(m_hid, handle, settings, in, inLength, out,
                                                                          outLength);
    }
    return ModulePassThrough<CmdSet_BinStream, ProtocalParam_HIDKey>(m_hid, handle, settings, in, inLength, out,
                                                                     outLength);
}
