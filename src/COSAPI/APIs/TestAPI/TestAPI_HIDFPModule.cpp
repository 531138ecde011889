/*
 * Carries the shared module self-tests over the HID key exchange. The base class chooses the
 * command, and moduleCommand() composes it, sends it and maps the status of the reply.
 */
#include "APIs/TestAPI/TestAPI_HIDFPModule.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/RecvParser_SModule.h"

// The validity check keeps the caller's time-out. checkValidAlways stays at its default of false,
// so that check is sent only when the module's feature flag is set.
TestAPI_HIDFPModule::TestAPI_HIDFPModule(BaseAPIEx_HIDKey* baseAPI)
    : TestAPI_FPModule(baseAPI, 0), m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

TestAPI_HIDFPModule::~TestAPI_HIDFPModule() = default;

uint32_t TestAPI_HIDFPModule::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t TestAPI_HIDFPModule::moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                            const uint8_t* data, uint64_t length, CmdSet_SModule& reply,
                                            bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = prepareCommand(cmd, data, length, request, reply, readsData);
    if (rc != OK) return rc;
    ProtocalParam_HIDKey param;
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply);
    // An exchange error is returned as it is; m_status counts only after a completed exchange.
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}
