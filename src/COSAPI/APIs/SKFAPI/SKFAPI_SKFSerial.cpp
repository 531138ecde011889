/*
 * Sends the SKF family's commands through the serial binding, which passes along the exchange's
 * active crypt parameter.
 */
#include "APIs/SKFAPI/SKFAPI_SKFSerial.h"

#include "APIs/SKFAPI/SkfBinding.h"

uint32_t SKFAPI_SKFSerial::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                    CmdSet* reply) {
    return skf::SerialBinding::send(m_baseAPI, handle, settings, request, reply);
}
