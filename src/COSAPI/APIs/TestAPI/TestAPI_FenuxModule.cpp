/*
 * Carries the shared module self-tests over this module's own exchange. The base class decides
 * what to send and calls moduleCommand(), which composes the request, exchanges it and maps the
 * module's status byte or transport error to the result.
 */
#include "APIs/TestAPI/TestAPI_FenuxModule.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_FenuxModule.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ProtocalParam_FenuxModule.h"
#include "Protocols/RecvParser_SModule.h"

// The 0 keeps the caller's time-out for the validity check, and true makes the base skip the
// feature flag.
TestAPI_FenuxModule::TestAPI_FenuxModule(BaseAPIEx_FenuxModule* baseAPI)
    : TestAPI_FPModule(baseAPI, 0, true), m_baseAPI(baseAPI), m_private(new (std::nothrow) uint8_t(0)) {}

TestAPI_FenuxModule::~TestAPI_FenuxModule() = default;

uint32_t TestAPI_FenuxModule::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t TestAPI_FenuxModule::moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                            const uint8_t* data, uint64_t length, CmdSet_SModule& reply,
                                            bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = prepareCommand(cmd, data, length, request, reply, readsData);
    if (rc != OK) return rc;
    const ProtocalParam_FenuxModule param;
    // The active crypt parameters are read from the exchange at each call, so a change there
    // applies to the next command.
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}
