/*
 * Sends the SKF family's commands through the HID binding, using the exchange object held here.
 */
#include "APIs/SKFAPI/SKFAPI_SKFKey.h"

#include "APIs/SKFAPI/SkfBinding.h"

uint32_t SKFAPI_SKFKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                 CmdSet* reply) {
    return skf::HidBinding::send(m_baseAPI, handle, settings, request, reply);
}
