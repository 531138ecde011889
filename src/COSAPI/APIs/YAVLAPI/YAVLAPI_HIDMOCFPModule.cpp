/*
 * Sends the module commands that YAVLAPI_Module composes through the HID key's sendCommand.
 */
#include "APIs/YAVLAPI/YAVLAPI_HIDMOCFPModule.h"

#include "Protocols/ProtocalParam_HIDKey.h"

YAVLAPI_HIDMOCFPModule::YAVLAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* base) : YAVLAPI_Module(base), m_hid(base) {}

uint32_t YAVLAPI_HIDMOCFPModule::transact(void* handle, const _cosDeviceContext* settings,
                                             const CmdSet_SModule& request, CmdSet_SModule& reply) {
    ProtocalParam_HIDKey param;
    // No null check is needed: checkEntry refuses a null base before any exchange.
    return m_hid->sendCommand(handle, settings, m_hid->m_activeCryptParam, nullptr, &param, &request, &reply);
}
