/*
 * Sends each command set through the shared SAFE-frame binding, lending it the base API held
 * unowned here.
 */
#include "APIs/SKFAPI/SKFAPI_6375Dramek.h"

#include "APIs/SKFAPI/SkfBinding.h"

uint32_t SKFAPI_6375Dramek::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                                     CmdSet* reply) {
    return skf::SafeFrameBinding::send(m_baseAPI, handle, settings, request, reply);
}
