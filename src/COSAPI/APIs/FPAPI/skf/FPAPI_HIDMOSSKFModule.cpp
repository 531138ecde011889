/*
 * Sends a single abort command through the HID key's exchange and maps the status word of the
 * answer to a library code, once the exchange pointer and the allocation made at construction have
 * been checked.
 */
#include "APIs/FPAPI/skf/FPAPI_HIDMOSSKFModule.h"

#include <new>

#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/ProtocalParam_HIDSKFKey.h"
#include "Protocols/RecvParser_SKF.h"

FPAPI_HIDMOSSKFModule::FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* baseAPI)
    : m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

uint32_t FPAPI_HIDMOSSKFModule::abortFP(void* handle, const _cosDeviceContext* settings) {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    CmdSet_UKeyEx request;
    CmdSet_UKeyEx reply;
    uint32_t rc = request.compose(0x80, 0xF4, 0x00, 0x00, 0);
    if (rc != OK) return rc;
    ProtocalParam_HIDSKFKey param;
    // The crypt parameter is read from the exchange at each call, so a change there takes effect
    // here.
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    return RecvParser_SKF::receiveData2COSRet(reply.m_sw);
}
