/*
 * Carries a fingerprint APDU over the USB exchange object, with null for both optional-looking
 * arguments and fresh protocol parameters per call.
 */
#include "APIs/FPAPI/skf/FPAPI_SKFUKey.h"

#include "Protocols/ProtocalParam_WBFKey.h"

uint32_t FPAPI_SKFUKey::exchange(void* handle, const _cosDeviceContext* settings, const CmdSet_UKeyEx& request,
                                 CmdSet_UKeyEx& reply) {
    ProtocalParam_WBFKey param;
    return m_baseAPI->sendCommand(handle, settings, nullptr, nullptr, &param, &request, &reply);
}
