/*
 * Sends the SKF family's commands through the USB binding, with no crypt parameters.
 */
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"

#include "APIs/SKFAPI/SkfBinding.h"

uint32_t SKFAPI_SKFUKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                  CmdSet* reply) {
    return skf::UsbBinding::send(m_baseAPI, handle, settings, request, reply);
}
