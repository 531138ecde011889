/*
 * Runs one self-test command over the serial line: prepareCommand fills the request, the exchange
 * carries it with the parser owned here, and the status in the reply becomes the result.
 */
#include "APIs/TestAPI/TestAPI_SerialFPModule.h"

#include <new>

#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"

// The nothrow allocation leaves m_private null on failure, which checkObjects reports as
// API_PRIVATE_INVALID.
TestAPI_SerialFPModule::TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* baseAPI)
    : TestAPI_FPModule(baseAPI, kCheckValidTimeoutMs), m_baseAPI(baseAPI), m_private(new (std::nothrow) RecvParser_SModule()) {}

TestAPI_SerialFPModule::~TestAPI_SerialFPModule() = default;

uint32_t TestAPI_SerialFPModule::checkObjects() const {
    if (m_baseAPI == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

uint32_t TestAPI_SerialFPModule::moduleCommand(void* handle, const _cosDeviceContext* settings, uint8_t cmd,
                                               const uint8_t* data, uint64_t length, CmdSet_SModule& reply,
                                               bool readsData) {
    CmdSet_SModule request;
    uint32_t rc = prepareCommand(cmd, data, length, request, reply, readsData);
    if (rc != OK) return rc;
    ProtocalParam_SerialFPModule param;
    rc = m_baseAPI->sendCommand(handle, settings, m_baseAPI->m_activeCryptParam, nullptr, &param, &request, &reply,
                                m_private.get());
    if (rc != OK) return rc;
    // An OK from sendCommand covers the exchange only; the module's own answer is in m_status, so
    // a completed exchange can still return an error.
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}
