/*
 * Carries the commands composed by the base class over the HID key's exchange, passing no crypt
 * parameter.
 */
#include "APIs/FPAPI/skf/FPAPI_SKFKey.h"

#include "Protocols/ProtocalParam_HIDSKFKey.h"

uint32_t FPAPI_SKFKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                                CmdSet_UKeyEx& reply) {
    ProtocalParam_HIDSKFKey param;
    return m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
}
